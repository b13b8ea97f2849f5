// plyfile: reading and writing of PLY files over callers' plain records.
//
// I/O goes through a block buffer per file (never one fread/fwrite per value);
// the bytes read and written are those of the value-by-value form. Counts read
// from a file are checked against the bytes left in it before anything is
// allocated, so a malformed file fails with a message instead of a huge
// allocation or a crash.

#include "shared/PlyFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "shared/CmdLineParser.h"
#include "shared/OutputFile.h"

// Reads and writes PLY files: a header declaring elements and properties, then the instances in
// ascii or binary. A reader parses the header on opening, makes an element current, selects
// properties with their offsets in its own record and reads one instance per call. A writer
// declares counts and properties, completes the header, picks an element, writes instances and
// closes. Both work through one ply_io per file: a block buffer and a cached plan for binary
// elements. Elements are read in header order, since nothing seeks. Bad instance data end in
// fatal, which exits through the handler.
const int ply_type_size[PLY_END_TYPE] = {0, 1, 2, 4, 1, 2, 4, 4, 8, 1, 1, 2, 2, 4, 4, 4, 8};
// Indexed by the same type code as ply_type_size, so the two tables must stay in step. Entries 1
// to 8 hold the classic names and 9 to 16 the sized ones: "uint" at 6 and "uint32" at 14 are both
// 4 bytes wide. The header writer takes its type names from here too, so a property keeps the
// spelling its code stands for.
const char* const type_names[PLY_END_TYPE] = {"invalid", "char",  "short",  "int",    "uchar",  "ushort",
                                              "uint",    "float", "double", "int8",   "uint8",  "int16",
                                              "uint16",  "int32", "uint32", "float32", "float64"};

namespace
{
// 1 MiB. It also bounds what one take or reserve may ask for, which is why long lists are cut into
// chunks and an oversized instance gets no plan.
const size_t kBufferSize = 1 << 20;

// One handler for the whole process, not one per file; null means that a fatal error goes straight
// to exit.
void (*g_fatal_handler)(int) = nullptr;

// The common end of the fatal paths. A handler that returns does not resume the failed call,
// because exit follows. exit also runs the handlers registered with atexit, which is how
// OutputFile removes a half-written temporary after a failed write.
[[noreturn]] void ply_exit(int status)
{
    // errno still tells the handler why a write failed.
    const int saved = errno;
    // Flushing can change errno, hence the copy taken before it and put back after it.
    fflush(stdout);
    errno = saved;
    if (g_fatal_handler) g_fatal_handler(status);
    exit(status);
}
}  // namespace

// Returns the handler that was in force, so a caller can install its own for a while and then put
// the old one back. Passing null restores the plain exit.
ply_fatal_handler ply_set_fatal_handler(ply_fatal_handler handler)
{
    ply_fatal_handler previous = g_fatal_handler;
    g_fatal_handler = handler;
    return previous;
}

// The private state of one open file, used for either reading or writing. It is made with new,
// because of its member initialisers, and so is released with delete in free_file, while the
// arrays it points to come from malloc.
struct ply_io
{
    bool writing = false;
    // Reading: buf[pos, len) holds unread bytes; consumed counts bytes before buf.
    unsigned char* buf = nullptr;
    size_t cap = 0;  // bytes of buf
    // While reading, pos <= len <= cap holds. Writing leaves both at 0 and tracks the same buffer
    // through out_len.
    size_t pos = 0, len = 0;
    long long consumed = 0;
    // Limits what counts in the file may claim: bytes_left subtracts the read position from it,
    // and answers LLONG_MAX when it is -1, so that streams of unknown size pass the early checks
    // and fail at the short read instead.
    long long file_size = -1;  // -1 when the stream's size is unknown
    bool at_eof = false;
    // Ascii lines: the working buffer, its copy and the word array.
    char* line = nullptr;
    char* line_copy = nullptr;
    size_t line_cap = 0;
    char** words = nullptr;
    int word_cap = 0;
    long long line_number = 0;
    bool in_header = false;
    // An array allocated for the instance being read, freed when reading fails.
    void* pending = nullptr;
    // Writing: bytes not yet handed to the stream, and the file they go to (put in
    // place under its name only when complete).
    size_t out_len = 0;
    // Owned by this struct once ply_create_file has set it. The stream in ply->file then belongs
    // to this object and must be closed through it, not with fclose.
    OutputFile* output = nullptr;
    // Reading plan of a binary element without lists: one block per instance.
    const ply_element* plan_element = nullptr;
    // Doubles as the verdict on plan_element: 0 means that planning was tried and the general path
    // must be used, so the attempt is not repeated for each instance. With lists it is just 1,
    // since such instances have no fixed size.
    size_t plan_size = 0;
    // One property's part in a plan, or several neighbouring ones after merge_copies. The field
    // notes describe reading. In a writing plan the roles swap: source is the offset in the
    // caller's record and destination the offset in the instance's file bytes, and count_store
    // goes from the count's memory type to its file type.
    struct Step
    {
        size_t source;       // offset in the instance's bytes (elements without lists)
        int destination;     // offset in the record; -1 when the value is dropped
        int memory_type;
        void (*convert)(const unsigned char*, unsigned char*);
        int copy;            // bytes copied as they are instead of convert (same type, no swap), else 0
        size_t size;         // bytes in the file: the value's, or a list count's
        // Lists only.
        int list;
        void (*count_to_int)(const unsigned char*, unsigned char*);
        void (*count_store)(const unsigned char*, unsigned char*);  // int32 to the count's memory type
        bool count_copy, count_store_copy;  // reading: the count is a plain int in the file / in memory
        int count_destination;
        size_t item_size, item_memory_size;
        int property;        // index in the element, for messages and reused arrays
    };
    bool plan_lists = false;  // the planned element has lists: read it property by property
    Step* steps = nullptr;
    int step_count = 0;
    // Reused item arrays, one per property, for ply_get_element_transient.
    unsigned char** scratch = nullptr;
    size_t* scratch_cap = nullptr;
    int scratch_count = 0;
};

namespace
{
// Releases the item array of the instance being read before leaving, and clears the pointer so
// that free_file could not free it again. errno is kept across the message because the handler may
// want the reason of a failed write. ply may be null.
[[noreturn]] void fatal(ply_file* ply, int status, const char* format, ...)
{
    if (ply && ply->io && ply->io->pending)
    {
        free(ply->io->pending);
        ply->io->pending = nullptr;
    }
    const int saved = errno;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    errno = saved;
    ply_exit(status);
}

void* my_alloc(size_t size, int line, const char* file)
{
    // A request for 0 bytes becomes 1, since malloc(0) may return null and would then look like a
    // failure.
    void* p = malloc(size ? size : 1);
    if (!p)
    {
        fprintf(stderr, "Memory allocation bombed on line %d in %s\n", line, file);
        ply_exit(1);
    }
    return p;
}
#define myalloc(size) my_alloc((size), __LINE__, __FILE__)

// The copy comes from malloc and belongs to the caller, who releases it with free.
char* copy_string(const char* s)
{
    size_t n = strlen(s) + 1;
    char* c = (char*)myalloc(n);
    memcpy(c, s, n);
    return c;
}

// Must hold before a code indexes the converter tables: the row and column of the invalid code 0
// contain null pointers, and codes past the end lie outside the arrays.
bool valid_type(int type) { return type > PLY_START_TYPE && type < PLY_END_TYPE; }
bool unsigned_class(int type)
{
    return type == PLY_UCHAR || type == PLY_USHORT || type == PLY_UINT || type == PLY_UINT_8 || type == PLY_UINT_16 ||
           type == PLY_UINT_32;
}

// ---- Value conversion ------------------------------------------------------
// A value travels as an integer (sign- or zero-extended from its type) or as a
// double. Integer to integer narrows to the target width (keeps the low bits);
// floating to integer truncates toward zero and saturates at the target's range
// (NaN gives 0), so colours and counts never wrap; to float/double converts.

template <int Code> struct CType;
// Maps each type code to the C++ type that holds it. The classic and the sized names share types,
// so int and int32 convert alike. The integer types are at most 32 bits wide, which lets int64_t
// and double carry their values exactly.
template <> struct CType<PLY_CHAR> { typedef int8_t T; };
template <> struct CType<PLY_SHORT> { typedef int16_t T; };
template <> struct CType<PLY_INT> { typedef int32_t T; };
template <> struct CType<PLY_UCHAR> { typedef uint8_t T; };
template <> struct CType<PLY_USHORT> { typedef uint16_t T; };
template <> struct CType<PLY_UINT> { typedef uint32_t T; };
template <> struct CType<PLY_FLOAT> { typedef float T; };
template <> struct CType<PLY_DOUBLE> { typedef double T; };
template <> struct CType<PLY_INT_8> { typedef int8_t T; };
template <> struct CType<PLY_UINT_8> { typedef uint8_t T; };
template <> struct CType<PLY_INT_16> { typedef int16_t T; };
template <> struct CType<PLY_UINT_16> { typedef uint16_t T; };
template <> struct CType<PLY_INT_32> { typedef int32_t T; };
template <> struct CType<PLY_UINT_32> { typedef uint32_t T; };
template <> struct CType<PLY_FLOAT_32> { typedef float T; };
template <> struct CType<PLY_FLOAT_64> { typedef double T; };

// Worked values for uint8_t: 300.7 truncates to 300 and saturates to 255, and -3.9 becomes -3 and
// then 0. For int32_t, -3.9 gives -3. The range tests come before the cast because converting an
// out-of-range double to an integer is undefined in C++.
template <class D>
inline D from_double(double d)
{
    if constexpr (std::is_floating_point<D>::value) return (D)d;
    else
    {
        if (std::isnan(d)) return 0;
        d = std::trunc(d);
        if (d <= (double)std::numeric_limits<D>::min()) return std::numeric_limits<D>::min();
        if (d >= (double)std::numeric_limits<D>::max()) return std::numeric_limits<D>::max();
        return (D)d;
    }
}

// Going through the unsigned type keeps the low bits: 300 stored as uint8_t gives 44, and -1
// stored as uint32_t gives 4294967295. Integers therefore wrap where floating values saturate.
template <class D>
inline D from_integer(int64_t i)
{
    if constexpr (std::is_floating_point<D>::value) return (D)(double)i;
    else return (D)(typename std::make_unsigned<D>::type)(uint64_t)i;  // low bits
}

template <class S, class D>
inline D convert_value(S s)
{
    if constexpr (std::is_floating_point<S>::value) return from_double<D>((double)s);
    else return from_integer<D>((int64_t)s);
}

// Copies byte by byte or with memcpy instead of casting the pointer, so p needs no alignment.
// Binary instances are packed, and a float may well start at an odd offset.
template <class T>
inline T load(const unsigned char* p, bool swap)
{
    unsigned char b[sizeof(T)];
    if (swap)
        for (size_t k = 0; k < sizeof(T); k++) b[k] = p[sizeof(T) - 1 - k];
    else
        memcpy(b, p, sizeof(T));
    T v;
    memcpy(&v, b, sizeof(T));
    return v;
}

// The mirror of load: the destination may be unaligned too, and swap reverses the bytes as they
// are stored.
template <class T>
inline void save(unsigned char* p, T v, bool swap)
{
    unsigned char b[sizeof(T)];
    memcpy(b, &v, sizeof(T));
    if (swap)
        for (size_t k = 0; k < sizeof(T); k++) p[k] = b[sizeof(T) - 1 - k];
    else
        memcpy(p, b, sizeof(T));
}

// Converts one value of type S at src to type D at dst; SwapIn / SwapOut reverse
// the byte order of the source / destination (big-endian files).
typedef void (*Converter)(const unsigned char* src, unsigned char* dst);
// A separate function is instantiated for each pair of types and swap choice, so the type
// decisions are made when a table entry is picked and not again for each value.
template <int SC, int DC, bool SwapIn, bool SwapOut>
void convert(const unsigned char* src, unsigned char* dst)
{
    typedef typename CType<SC>::T S;
    typedef typename CType<DC>::T D;
    save<D>(dst, convert_value<S, D>(load<S>(src, SwapIn)), SwapOut);
}

// The sequence 0 to 15 is shifted by one, so the destination codes 1 to 16 are filled and column 0
// stays null.
template <int SC, bool SwapIn, bool SwapOut, int... DC>
void fill_row(Converter* row, std::integer_sequence<int, DC...>)
{
    ((row[DC + 1] = &convert<SC, DC + 1, SwapIn, SwapOut>), ...);
}

// Fills the rows for source codes 1 to 16 in the same way; row 0 stays null.
template <bool SwapIn, bool SwapOut, int... SC>
void fill_table(Converter (*table)[PLY_END_TYPE], std::integer_sequence<int, SC...>)
{
    ((fill_row<SC + 1, SwapIn, SwapOut>(table[SC + 1], std::make_integer_sequence<int, 16>())), ...);
}

// Three tables indexed by [source type][destination type]. Memory is taken to be little-endian:
// little-endian files use plain, big-endian ones use swap_in when reading and swap_out when
// writing. No conversion needs both sides swapped, since one side is in memory.
struct ConverterTables
{
    Converter plain[PLY_END_TYPE][PLY_END_TYPE] = {};
    Converter swap_in[PLY_END_TYPE][PLY_END_TYPE] = {};
    Converter swap_out[PLY_END_TYPE][PLY_END_TYPE] = {};
    ConverterTables()
    {
        fill_table<false, false>(plain, std::make_integer_sequence<int, 16>());
        fill_table<true, false>(swap_in, std::make_integer_sequence<int, 16>());
        fill_table<false, true>(swap_out, std::make_integer_sequence<int, 16>());
    }
};
const ConverterTables& converters()
{
    // Built on first use; C++ makes the initialisation of a local static happen once even if
    // several threads arrive together.
    static const ConverterTables tables;
    return tables;
}

// A value as read from ascii text or fetched from memory: integer or floating.
struct Value
{
    bool is_float;
    int64_t i;
    double d;
    // For an integer this keeps the low 32 bits, so a uint count of 4294967295 becomes -1 and is
    // caught by the readers' negative-count test. A floating count truncates and saturates like
    // other floating values.
    int as_int() const { return is_float ? from_double<int32_t>(d) : (int)(int32_t)(uint32_t)(uint64_t)i; }
};

// Reads a value in the machine's own byte order. An unknown code yields integer 0 without
// complaint, so callers check the type first.
Value fetch_value(const unsigned char* p, int type)
{
    Value v = {false, 0, 0.0};
    switch (type)
    {
        case PLY_CHAR: case PLY_INT_8: v.i = load<int8_t>(p, false); break;
        case PLY_SHORT: case PLY_INT_16: v.i = load<int16_t>(p, false); break;
        case PLY_INT: case PLY_INT_32: v.i = load<int32_t>(p, false); break;
        case PLY_UCHAR: case PLY_UINT_8: v.i = load<uint8_t>(p, false); break;
        case PLY_USHORT: case PLY_UINT_16: v.i = load<uint16_t>(p, false); break;
        case PLY_UINT: case PLY_UINT_32: v.i = load<uint32_t>(p, false); break;
        case PLY_FLOAT: case PLY_FLOAT_32: v.is_float = true; v.d = load<float>(p, false); break;
        case PLY_DOUBLE: case PLY_FLOAT_64: v.is_float = true; v.d = load<double>(p, false); break;
    }
    return v;
}

// Stores v as the given type, with the saturating rule for floating values and the low-bits rule
// for integers. An unknown code leaves p untouched, hence the check_store_type or valid_type calls
// made before it.
void put_value(unsigned char* p, int type, const Value& v)
{
    switch (type)
    {
// The macro ends in break, so the cases below do not fall through although they show none.
#define PUT(T) save<T>(p, v.is_float ? from_double<T>(v.d) : from_integer<T>(v.i), false); break
        case PLY_CHAR: case PLY_INT_8: PUT(int8_t);
        case PLY_SHORT: case PLY_INT_16: PUT(int16_t);
        case PLY_INT: case PLY_INT_32: PUT(int32_t);
        case PLY_UCHAR: case PLY_UINT_8: PUT(uint8_t);
        case PLY_USHORT: case PLY_UINT_16: PUT(uint16_t);
        case PLY_UINT: case PLY_UINT_32: PUT(uint32_t);
        case PLY_FLOAT: case PLY_FLOAT_32: PUT(float);
        case PLY_DOUBLE: case PLY_FLOAT_64: PUT(double);
#undef PUT
    }
}

// ---- Buffered input --------------------------------------------------------

// Makes at least n unread bytes available (fewer only at end of file); returns how many.
size_t fill(ply_file* ply, size_t n)
{
    ply_io* io = ply->io;
    if (io->len - io->pos >= n || io->at_eof) return io->len - io->pos;
    // Moves the unread tail to the front to make room behind it. With pos 4000 and len 4096, 96
    // bytes move to the start and consumed grows by 4000, so position() gives the same answer
    // before and after. Pointers handed out by take are invalid from here on.
    if (io->pos > 0)
    {
        memmove(io->buf, io->buf + io->pos, io->len - io->pos);
        io->consumed += (long long)io->pos;
        io->len -= io->pos;
        io->pos = 0;
    }
    // fread may deliver less than asked for, so the loop goes on until n bytes are there or a read
    // returns nothing. at_eof then stays set and later calls do not touch the stream again.
    while (io->len < n && !io->at_eof)
    {
        size_t got = fread(io->buf + io->len, 1, io->cap - io->len, ply->file);
        io->len += got;
        if (got == 0) io->at_eof = true;
    }
    return io->len - io->pos;
}

long long position(const ply_file* ply) { return ply->io->consumed + (long long)ply->io->pos; }

// An upper limit for what counts in the file can promise. It does not go below 0 even if more was
// read than the size noted at opening.
long long bytes_left(const ply_file* ply)
{
    if (ply->io->file_size < 0) return LLONG_MAX;
    long long left = ply->io->file_size - position(ply);
    return left > 0 ? left : 0;
}

// Pointer to the next n bytes (n <= the buffer size), consumed; a short read is fatal.
inline const unsigned char* take(ply_file* ply, size_t n)
{
    // The pointer leads into the shared buffer and is good until the next take, fill or read_line,
    // so callers convert or copy the bytes before asking for more.
    ply_io* io = ply->io;
    if (io->len - io->pos < n && fill(ply, n) < n) fatal(ply, 1, "PLY ERROR: fread() failed -- aborting.\n");
    const unsigned char* p = io->buf + io->pos;
    io->pos += n;
    return p;
}

// Reads one line (of any length) into the line buffer; false at end of file.
bool read_line(ply_file* ply, size_t* length)
{
    ply_io* io = ply->io;
    size_t n = 0;
    // Tells an empty line from the end of the file: a lone line feed sets it and gives a line of
    // length 0, while no byte at all returns false. A last line without a line feed still counts
    // as a line.
    bool any = false;
    for (;;)
    {
        if (io->pos == io->len && fill(ply, 1) == 0) break;
        any = true;
        const unsigned char* start = io->buf + io->pos;
        size_t avail = io->len - io->pos;
        const unsigned char* nl = (const unsigned char*)memchr(start, '\n', avail);
        size_t chunk = nl ? (size_t)(nl - start) : avail;
        // Room for the text so far, this chunk and the terminating NUL. The capacity starts at
        // 4096 and doubles, so a line of 10000 characters ends up with 16384. The copy grows along
        // with the line because read_words copies the whole text into it.
        if (n + chunk + 2 > io->line_cap)
        {
            size_t cap = io->line_cap ? io->line_cap : 4096;
            while (cap < n + chunk + 2) cap *= 2;
            char* line = (char*)realloc(io->line, cap);
            char* copy = (char*)realloc(io->line_copy, cap);
            if (!line || !copy)
            {
                // A realloc that succeeded has already released the old block, so the new pointer
                // is freed in that case and the old one otherwise. Both fields are cleared so that
                // neither refers to freed memory.
                free(line ? line : io->line);
                free(copy ? copy : io->line_copy);
                io->line = io->line_copy = nullptr;
                io->line_cap = 0;
                fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
                ply_exit(1);
            }
            io->line = line;
            io->line_copy = copy;
            io->line_cap = cap;
        }
        memcpy(io->line + n, start, chunk);
        n += chunk;
        io->pos += chunk;
        if (nl)
        {
            io->pos++;  // the line feed
            break;
        }
    }
    if (!any) return false;
    io->line[n] = 0;
    io->line_number++;
    *length = n;
    return true;
}

// Reads and splits one line: words are maximal runs of characters other than
// blank and tab (carriage returns and NULs count as blanks). The line copy keeps
// the text with carriage returns as blanks. Returns the word count, -1 at end of file.
int read_words(ply_file* ply)
{
    ply_io* io = ply->io;
    size_t n = 0;
    if (!read_line(ply, &n)) return -1;
    char* line = io->line;
    // Turning carriage returns into blanks makes files with CR LF line ends split like those with
    // LF. A NUL inside the line would otherwise cut a word short.
    for (size_t k = 0; k < n; k++)
        if (line[k] == '\r' || line[k] == 0) line[k] = ' ';
    if (io->in_header) memcpy(io->line_copy, line, n + 1);  // only header lines need their text
    int count = 0;
    size_t k = 0;
    while (k < n)
    {
        while (k < n && (line[k] == ' ' || line[k] == '\t')) k++;
        if (k >= n) break;
        if (count == io->word_cap)
        {
            int cap = io->word_cap + 10;
            char** words = (char**)realloc(io->words, sizeof(char*) * (size_t)cap);
            if (!words)
            {
                fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
                ply_exit(1);
            }
            io->words = words;
            io->word_cap = cap;
        }
        // Words are pointers into the line buffer, ended by a NUL written over the blank behind
        // them. They are valid until the next line is read, which overwrites and may move the
        // buffer; whatever must outlive that is copied.
        io->words[count++] = line + k;
        while (k < n && line[k] != ' ' && line[k] != '\t') k++;
        line[k] = 0;
        k++;
    }
    return count;
}

// Gives 0 for an unknown name, which the header parser tests for. The search starts after the
// placeholder entry, so the word "invalid" in a file is not accepted as a type.
int get_prop_type(const char* type_name)
{
    for (int i = PLY_START_TYPE + 1; i < PLY_END_TYPE; i++)
        if (!strcmp(type_name, type_names[i])) return i;
    return 0;
}

ply_io* new_io(bool writing)
{
    ply_io* io = new ply_io;
    io->writing = writing;
    io->cap = kBufferSize;
    io->buf = (unsigned char*)myalloc(io->cap);
    return io;
}

void free_property(ply_property* p)
{
    if (!p) return;
    free((void*)p->name);
    free(p);
}

// The struct copy brings over the name pointer as well, so it is replaced by a fresh string. Each
// copy can then be released by free_property without touching the original.
ply_property* copy_property(const ply_property* p)
{
    ply_property* c = (ply_property*)myalloc(sizeof(ply_property));
    *c = *p;
    c->name = copy_string(p->name ? p->name : "");
    return c;
}

void free_element(ply_element* e)
{
    if (!e) return;
    for (int j = 0; j < e->property_count; j++) free_property(e->properties[j]);
    free(e->properties);
    free(e->store_flags);
    free(e->name);
    free(e);
}

void free_other_props(ply_other_props* o)
{
    if (!o) return;
    for (int j = 0; j < o->property_count; j++) free_property(o->properties[j]);
    free(o->properties);
    free(o->element_name);
    free(o);
}

// Releases what hangs on the file but does not close ply->file, so callers close a plain stream
// first. Works on a half-parsed header too, because new_file and the element allocations start
// from zeroed memory and free accepts null.
void free_file(ply_file* ply)
{
    if (!ply) return;
    for (int i = 0; i < ply->element_count; i++) free_element(ply->elements[i]);
    free(ply->elements);
    for (int i = 0; i < ply->comment_count; i++) free(ply->comments[i]);
    free(ply->comments);
    for (int i = 0; i < ply->obj_info_count; i++) free(ply->obj_info[i]);
    free(ply->obj_info);
    if (ply->other_elements)
    {
        for (int i = 0; i < ply->other_elements->count; i++)
        {
            ply_other_element& o = ply->other_elements->list[i];
            free(o.element_name);
            free(o.instances);
            free_other_props(o.properties);
        }
        free(ply->other_elements->list);
        free(ply->other_elements);
    }
    if (ply->io)
    {
        free(ply->io->buf);
        free(ply->io->line);
        free(ply->io->line_copy);
        free(ply->io->words);
        free(ply->io->pending);
        free(ply->io->steps);
        for (int j = 0; j < ply->io->scratch_count; j++) free(ply->io->scratch[j]);
        free(ply->io->scratch);
        free(ply->io->scratch_cap);
        delete ply->io->output;  // removes a file never put in place
        delete ply->io;
    }
    free(ply);
}

ply_file* new_file(FILE* fp, bool writing)
{
    ply_file* ply = (ply_file*)myalloc(sizeof(ply_file));
    // Zero counts and null lists are the starting point that append and free_file rely on.
    memset(ply, 0, sizeof(ply_file));
    ply->file = fp;
    ply->io = new_io(writing);
    return ply;
}

// Grows by one item per call through realloc, which moves items bytewise, so T must be a plain
// struct or a pointer. A null array with count 0 is a valid start.
template <class T>
void append(T*& array, int& count, T item)
{
    T* grown = (T*)realloc(array, sizeof(T) * (size_t)(count + 1));
    if (!grown)
    {
        fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
        ply_exit(1);
    }
    array = grown;
    array[count++] = item;
}

// The path with ".ply" appended unless the name already ends in exactly ".ply".
char* ply_path(const char* filename)
{
    size_t n = strlen(filename);
    char* name = (char*)myalloc(n + 5);
    memcpy(name, filename, n + 1);
    // "mesh" becomes "mesh.ply" and "mesh.ply" is left alone, but the comparison is
    // case-sensitive, so "mesh.PLY" becomes "mesh.PLY.ply". The 5 extra bytes hold the suffix and
    // its NUL.
    if (n < 4 || strcmp(name + n - 4, ".ply")) strcat(name, ".ply");
    return name;
}

// ---- Header ---------------------------------------------------------------

// Adds the "property" line in the word array to the last element; false (after
// a message) when the line is malformed.
bool ply_parse_property(ply_file* ply, char** words, int nwords, const char* line)
{
    // A property line belongs to the element line before it, so the first element must already be
    // there.
    if (!ply->element_count)
    {
        fprintf(stderr, "ply_parse_header: property line before any element line: %s\n", line);
        return false;
    }
    ply_element* elem = ply->elements[ply->element_count - 1];
    ply_property prop;
    memset(&prop, 0, sizeof(prop));
    const char* name = nullptr;
    // The list form is "property list <count type> <item type> <name>", 5 words; the scalar form
    // is "property <type> <name>", 3 words. Further words on the line are ignored.
    if (nwords >= 2 && !strcmp(words[1], "list"))
    {
        if (nwords < 5)
        {
            fprintf(stderr, "ply_parse_header: too few words in property line: %s\n", line);
            return false;
        }
        prop.count_file_type = get_prop_type(words[2]);
        prop.file_type = get_prop_type(words[3]);
        prop.list_flag = PLY_LIST;
        name = words[4];
        // Picks the first type that was not recognised, the count's before the items', for the
        // message.
        const char* bad = !prop.count_file_type ? words[2] : !prop.file_type ? words[3] : nullptr;
        if (bad)
        {
            fprintf(stderr, "ply_parse_header: unknown type name '%s' of property '%s'\n", bad, name);
            return false;
        }
    }
    else
    {
        if (nwords < 3)
        {
            fprintf(stderr, "ply_parse_header: too few words in property line: %s\n", line);
            return false;
        }
        prop.file_type = get_prop_type(words[1]);
        prop.list_flag = PLY_SCALAR;
        name = words[2];
        if (!prop.file_type)
        {
            fprintf(stderr, "ply_parse_header: unknown type name '%s' of property '%s'\n", words[1], name);
            return false;
        }
    }
    // The name still points into the line buffer here; copy_property gives the element its own
    // string before the next line overwrites it.
    prop.name = name;
    append(elem->properties, elem->property_count, copy_property(&prop));
    return true;
}

void ply_store_comment(char**& list, int& count, const char* text) { append(list, count, copy_string(text)); }

// Parses the header from the current stream position; false when rejected.
bool ply_parse_header(ply_file* ply)
{
    ply_io* io = ply->io;
    io->in_header = true;
    // Clears in_header on every way out of the function, so the instance lines that follow are not
    // copied into line_copy.
    struct HeaderDone
    {
        ply_io* io;
        ~HeaderDone() { io->in_header = false; }
    } done{io};
    int nwords = read_words(ply);
    // The first word of the first line must be exactly "ply"; an empty file or an empty first line
    // is turned down here as well.
    if (nwords < 1 || strcmp(io->words[0], "ply")) return false;
    bool have_format = false;
    while (nwords >= 0)
    {
        char** words = io->words;
        const char* line = io->line_copy;
        if (nwords == 0)
            ;
        else if (!strcmp(words[0], "format"))
        {
            if (nwords != 3) return false;
            if (!strcmp(words[1], "ascii")) ply->format = PLY_ASCII;
            else if (!strcmp(words[1], "binary_big_endian")) ply->format = PLY_BINARY_BE;
            else if (!strcmp(words[1], "binary_little_endian")) ply->format = PLY_BINARY_LE;
            else return false;
            ply->version = (float)atof(words[2]);
            have_format = true;
        }
        else if (!strcmp(words[0], "element"))
        {
            if (nwords < 3)
            {
                fprintf(stderr, "ply_parse_header: too few words in element line: %s\n", line);
                return false;
            }
            int count = saturatingAtoi(words[2]);
            // Checking the sign here lets later code treat instance_count as zero or more.
            if (count < 0)
            {
                fprintf(stderr, "ply_parse_header: negative instance count %d of element '%s'\n", count, words[1]);
                return false;
            }
            ply_element* elem = (ply_element*)myalloc(sizeof(ply_element));
            memset(elem, 0, sizeof(ply_element));
            elem->name = copy_string(words[1]);
            elem->instance_count = count;
            // -1 means that no other-properties block has been asked for; a value from 0 up is the
            // record offset where the block's pointer goes.
            elem->extra_data_offset = -1;
            append(ply->elements, ply->element_count, elem);
        }
        else if (!strcmp(words[0], "property"))
        {
            if (!ply_parse_property(ply, words, nwords, line)) return false;
        }
        else if (!strcmp(words[0], "comment"))
            ply_store_comment(ply->comments, ply->comment_count, strlen(line) > 8 ? line + 8 : "");
        else if (!strcmp(words[0], "obj_info"))
        {
            // "obj_info" is 8 characters long, so the text starts right after the word and the
            // blanks are then skipped. A comment is cut at the same position without skipping,
            // which keeps its blanks beyond the first.
            const char* text = strlen(line) > 8 ? line + 8 : "";
            while (*text == ' ' || *text == '\t') text++;
            ply_store_comment(ply->obj_info, ply->obj_info_count, text);
        }
        else if (!strcmp(words[0], "end_header"))
            break;
        nwords = read_words(ply);
    }
    if (!have_format)
    {
        fprintf(stderr, "ply_parse_header: no format line in the header\n");
        return false;
    }
    for (int i = 0; i < ply->element_count; i++)
    {
        ply_element* elem = ply->elements[i];
        // One flag per property, zero until ply_select_property sets it. They can be allocated
        // only now that the number of properties is final.
        elem->store_flags = (char*)myalloc((size_t)elem->property_count + 1);
        memset(elem->store_flags, 0, (size_t)elem->property_count + 1);
        elem->extra_data_offset = -1;
    }
    return true;
}

int find_property(const ply_element* elem, const char* name)
{
    for (int j = 0; j < elem->property_count; j++)
        if (!strcmp(elem->properties[j]->name, name)) return j;
    return -1;
}

// An element's instances must fit in the rest of the file: checked before the
// caller allocates for them (a 100-byte file cannot hold 2^31 vertices).
void check_element_fits(ply_file* ply, const ply_element* elem)
{
    long long per = 0;
    for (int j = 0; j < elem->property_count; j++)
    {
        const ply_property* p = elem->properties[j];
        // The smallest size an instance can have. In ascii it is 2 bytes per property, in binary
        // the width of the value, and a list is charged for its count alone since it may be empty.
        // The estimate must stay a lower bound, or valid files would be refused.
        if (ply->format == PLY_ASCII) per += 2;  // a value and its separator
        else per += ply_type_size[p->list_flag ? p->count_file_type : p->file_type];
    }
    // An ascii line feed; a zero-byte binary instance still counts, so that a tiny
    // file cannot make the caller allocate for billions of empty records.
    const bool zero_width = per == 0 && ply->format != PLY_ASCII;
    if (per == 0) per = 1;
    long long left = bytes_left(ply);
    // With 10 ascii instances of 3 properties, per is 6 and need is 60, or 59 without the last
    // line feed. The product is taken in long long because a count near 2^31 times a few bytes
    // does not fit an int.
    long long need = (long long)elem->instance_count * per;
    if (ply->format == PLY_ASCII && need > 0) need--;  // the last line needs no line feed
    if (need <= left) return;
    // Reading would run out of file: end as that read would, only sooner.
    if (zero_width)
        fatal(ply, -1, "ply_get_element: element '%s' claims %d instances, more than the %lld bytes left in the file hold\n",
              elem->name, elem->instance_count, left);
    if (ply->format == PLY_ASCII) fatal(ply, -1, "ply_get_element: unexpected end of file\n");
    fatal(ply, 1, "PLY ERROR: fread() failed -- aborting.\n");
}

// ---- Instances ---------------------------------------------------------------

struct AsciiCursor
{
    int next;
    int count;
};

// The cursor walks the words of one line, so an ascii instance must stand on a single line, lists
// included. Surplus words at the end are not looked at.
const char* next_word(ply_file* ply, AsciiCursor& c, const ply_element* elem)
{
    if (c.next >= c.count)
        fatal(ply, -1, "ply_get_element: too few values on line %lld for element '%s'\n", ply->io->line_number,
              elem->name);
    return ply->io->words[c.next++];
}

// One ascii word as a value of the given file type.
Value parse_ascii(ply_file* ply, const char* word, int type)
{
    Value v = {false, 0, 0.0};
    switch (type)
    {
        case PLY_CHAR: case PLY_SHORT: case PLY_INT: case PLY_UCHAR: case PLY_USHORT:
        case PLY_INT_8: case PLY_UINT_8: case PLY_INT_16: case PLY_UINT_16: case PLY_INT_32:
            v.i = saturatingAtoi(word);
            break;
        case PLY_UINT: case PLY_UINT_32:
        {
            // Read as long long because uint reaches beyond int. "5000000000" is cut to
            // 4294967295, and "-1" passes through as its 32-bit pattern, also 4294967295.
            long long x = strtoll(word, nullptr, 10);
            if (x > (long long)UINT32_MAX) x = UINT32_MAX;
            if (x < (long long)INT32_MIN) x = INT32_MIN;
            v.i = (int64_t)(uint32_t)(int64_t)x;  // negative text keeps its bits
            break;
        }
        case PLY_FLOAT: case PLY_DOUBLE: case PLY_FLOAT_32: case PLY_FLOAT_64:
            v.is_float = true;
            v.d = atof(word);
            break;
        default: fatal(ply, -1, "get_ascii_item: bad type = %d\n", type);
    }
    return v;
}

void check_store_type(ply_file* ply, int type)
{
    if (!valid_type(type)) fatal(ply, -1, "store_item: bad type = %d\n", type);
}

// The reused item array of property j, with room for at least size bytes.
unsigned char* scratch_array(ply_file* ply, int j, size_t size)
{
    ply_io* io = ply->io;
    // The tables reach up to the highest property index used so far; new entries start as null
    // with capacity 0.
    if (j >= io->scratch_count)
    {
        int n = j + 1;
        unsigned char** arrays = (unsigned char**)realloc(io->scratch, sizeof(unsigned char*) * (size_t)n);
        // Stored at once, before the second realloc is judged, because the old block is gone as
        // soon as the first succeeds.
        if (arrays) io->scratch = arrays;
        size_t* caps = (size_t*)realloc(io->scratch_cap, sizeof(size_t) * (size_t)n);
        if (caps) io->scratch_cap = caps;
        if (!arrays || !caps)
        {
            fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
            ply_exit(1);
        }
        for (int k = io->scratch_count; k < n; k++) io->scratch[k] = nullptr, io->scratch_cap[k] = 0;
        io->scratch_count = n;
    }
    if (io->scratch_cap[j] < size)
    {
        // Capacity starts at 64 and doubles: a request for 100 bytes gives 128. The old array is
        // freed and not resized, since its contents belong to the previous instance; a record
        // still pointing at it must not be used after this.
        size_t cap = io->scratch_cap[j] ? io->scratch_cap[j] : 64;
        while (cap < size) cap *= 2;
        free(io->scratch[j]);
        io->scratch[j] = (unsigned char*)myalloc(cap);
        io->scratch_cap[j] = cap;
    }
    return io->scratch[j];
}

// Values of the same type in file and memory, without a byte swap, are copied.
int copy_width(int file_type, int memory_type, bool swap)
{
    // Returns the width when the bytes can be taken as they are, else 0. int to int32 gives 4 and
    // float to double gives 0. int to uint gives 0 as well, because signedness must match, and
    // then goes through a converter.
    if (swap || ply_type_size[file_type] != ply_type_size[memory_type]) return 0;
    bool ffloat = file_type == PLY_FLOAT || file_type == PLY_DOUBLE || file_type == PLY_FLOAT_32 || file_type == PLY_FLOAT_64;
    bool mfloat = memory_type == PLY_FLOAT || memory_type == PLY_DOUBLE || memory_type == PLY_FLOAT_32 ||
                  memory_type == PLY_FLOAT_64;
    if (ffloat != mfloat || unsigned_class(file_type) != unsigned_class(memory_type)) return 0;
    return ply_type_size[file_type];
}

// In a plan without lists: drops the steps without a destination, and joins
// copies that are neighbours on both sides (x y z, px py pz) into one copy of
// their bytes together, in the same order.
void merge_copies(ply_io* io)
{
    int kept = 0;
    for (int k = 0; k < io->step_count; k++)
    {
        const ply_io::Step& step = io->steps[k];
        // Dropping a step does not shorten the instance: plan_size still counts the skipped bytes
        // and the remaining sources keep their offsets, so the stream stays aligned.
        if (step.destination < 0) continue;
        ply_io::Step* last = kept ? &io->steps[kept - 1] : nullptr;
        // Three floats with sources 0, 4, 8 and destinations 12, 16, 20 become one step of 12
        // bytes from 0 to 12. A gap on either side, or a conversion, keeps the steps apart.
        // Compacting in place works because kept does not pass k.
        if (last && last->copy && step.copy && last->source + (size_t)last->copy == step.source &&
            last->destination + last->copy == step.destination)
            last->copy += step.copy;
        else
            io->steps[kept++] = step;
    }
    io->step_count = kept;
}

// A reading plan for a binary element stored into the caller's record (no
// other-properties block): conversions chosen once, not per value. False when
// the element needs the general path (ascii, a block, an invalid memory type,
// which the general path reports).
bool plan_binary(ply_file* ply, ply_element* elem)
{
    ply_io* io = ply->io;
    // Recorded before any test, with plan_size 0, so that a refusal is remembered too. Changing
    // the selection must reset plan_element to null, as ply_select_property and
    // ply_get_other_properties do, or a stale plan would be used.
    io->plan_element = elem;
    io->plan_size = 0;
    io->step_count = 0;
    io->plan_lists = false;
    if (ply->format == PLY_ASCII || elem->extra_data_offset != -1 || elem->property_count == 0) return false;
    for (int j = 0; j < elem->property_count; j++)
    {
        const ply_property* p = elem->properties[j];
        if (elem->store_flags[j] &&
            (!valid_type(p->memory_type) || (p->list_flag && !valid_type(p->count_memory_type))))
            return false;
    }
    free(io->steps);
    io->steps = (ply_io::Step*)myalloc(sizeof(ply_io::Step) * (size_t)(elem->property_count + 1));
    const bool swap = ply->format == PLY_BINARY_BE;
    const ConverterTables& conv = converters();
    const Converter(*table)[PLY_END_TYPE] = swap ? conv.swap_in : conv.plain;
    size_t size = 0;
    for (int j = 0; j < elem->property_count; j++)
    {
        const ply_property* p = elem->properties[j];
        const bool stored = elem->store_flags[j] != 0;
        ply_io::Step step;
        memset(&step, 0, sizeof(step));
        step.property = j;
        // Offsets count unselected properties as well: a float, an unselected uchar and a float
        // get sources 0, 4 and 5 and a total of 9 bytes. In an element with lists these offsets
        // have no use, since the items shift what follows.
        step.source = size;
        step.destination = stored ? p->offset : -1;
        step.memory_type = p->memory_type;
        step.list = p->list_flag;
        if (!p->list_flag)
        {
            step.size = (size_t)ply_type_size[p->file_type];
            if (stored)
            {
                step.convert = table[p->file_type][p->memory_type];
                step.copy = copy_width(p->file_type, p->memory_type, swap);
            }
        }
        else
        {
            io->plan_lists = true;
            step.size = (size_t)ply_type_size[p->count_file_type];
            // The count is needed as an int even if the list is not stored, because the reader
            // must know how many item bytes to pass over.
            step.count_to_int = table[p->count_file_type][PLY_INT];
            step.count_copy = copy_width(p->count_file_type, PLY_INT, swap) == 4;
            step.item_size = (size_t)ply_type_size[p->file_type];
            if (stored)
            {
                step.count_store = conv.plain[PLY_INT][p->count_memory_type];
                step.count_store_copy = copy_width(PLY_INT, p->count_memory_type, false) == 4;
                step.count_destination = p->count_field_offset;
                step.item_memory_size = (size_t)ply_type_size[p->memory_type];
                step.convert = table[p->file_type][p->memory_type];
                step.copy = copy_width(p->file_type, p->memory_type, swap);
            }
        }
        size += step.size;
        io->steps[io->step_count++] = step;
    }
    // take cannot deliver more than the buffer holds, so a larger instance is left to the general
    // path, which reads it value by value.
    if (!io->plan_lists && (size == 0 || size > io->cap)) return false;
    if (!io->plan_lists) merge_copies(io);
    io->plan_size = io->plan_lists ? 1 : size;
    return true;
}

inline void apply(const ply_io::Step& step, const unsigned char* src, unsigned char* dst)
{
    switch (step.copy)
    {
        case 1: *dst = *src; break;
        case 2: memcpy(dst, src, 2); break;
        case 4: memcpy(dst, src, 4); break;
        case 8: memcpy(dst, src, 8); break;
        // A width of 0 marks a real conversion. The small fixed sizes are spelled out so that
        // memcpy gets a constant length.
        case 0: step.convert(src, dst); break;
        default: memcpy(dst, src, (size_t)step.copy);  // merged neighbours
    }
}

unsigned char* scratch_array(ply_file* ply, int j, size_t size);

// One list of a planned binary element.
void read_planned_list(ply_file* ply, const ply_element* elem, const ply_io::Step& step, unsigned char* record,
                       bool transient)
{
    // Works in the order of the file: the count, a check against the bytes left, the record's
    // count and pointer, then the items. An empty list stores a null pointer, and an unselected
    // one has its items consumed without being stored.
    ply_io* io = ply->io;
    int32_t count;
    const unsigned char* counted = take(ply, step.size);
    if (step.count_copy) memcpy(&count, counted, 4);
    else step.count_to_int(counted, (unsigned char*)&count);
    if (count < 0)
        fatal(ply, -1, "ply_get_element: negative list count %d of property '%s'\n", count,
              elem->properties[step.property]->name);
    // Items past the end of the file: the short read they would hit, before allocating.
    if ((long long)count * (long long)step.item_size > bytes_left(ply))
        fatal(ply, 1, "PLY ERROR: fread() failed -- aborting.\n");
    unsigned char* items = nullptr;
    if (step.destination >= 0)
    {
        if (step.count_store_copy) memcpy(record + step.count_destination, &count, 4);
        else step.count_store((const unsigned char*)&count, record + step.count_destination);
        if (count > 0)
        {
            size_t bytes = (size_t)count * step.item_memory_size;
            // A transient array stays in the property's scratch slot and is reused by the next
            // instance, so it is not recorded as pending. Otherwise the array is a fresh one that
            // the caller must free.
            if (transient)
                items = step.property < io->scratch_count && io->scratch_cap[step.property] >= bytes
                            ? io->scratch[step.property]
                            : scratch_array(ply, step.property, bytes);
            else
            {
                items = (unsigned char*)myalloc(bytes);
                io->pending = items;
            }
        }
        // The field in the record may be unaligned, so the pointer is copied as bytes.
        memcpy(record + step.destination, &items, sizeof(items));
    }
    const size_t file_bytes = (size_t)count * step.item_size;
    if (file_bytes <= io->cap)  // the usual short list: one piece of the buffer
    {
        const unsigned char* src = take(ply, file_bytes);
        if (items)
        {
            if (step.copy) memcpy(items, src, file_bytes);
            else
                for (size_t k = 0; k < (size_t)count; k++)
                    step.convert(src + k * step.item_size, items + k * step.item_memory_size);
        }
        io->pending = nullptr;
        return;
    }
    size_t left = (size_t)count, done = 0;
    // With a 1048576-byte buffer and 4-byte items a chunk is 262144 items, so 600000 items are
    // read as 262144, 262144 and 75712. Whole items per chunk keep a value from being split
    // between two takes.
    const size_t chunk = io->cap / step.item_size;
    while (left > 0)
    {
        size_t n = left < chunk ? left : chunk;
        const unsigned char* src = take(ply, n * step.item_size);
        if (items)
        {
            if (step.copy) memcpy(items + done * step.item_memory_size, src, n * step.item_size);
            else
                for (size_t k = 0; k < n; k++)
                    step.convert(src + k * step.item_size, items + (done + k) * step.item_memory_size);
        }
        done += n;
        left -= n;
    }
    // The array is complete and now belongs to the caller's record, so a later failure must not
    // free it.
    io->pending = nullptr;
}

// Reads one instance of elem; values go to the record at dest for selected
// properties, to the other-properties block for the rest when the element has
// one, and nowhere when discard is set or neither applies.
void read_instance(ply_file* ply, ply_element* elem, unsigned char* record, bool discard, bool transient = false)
{
    ply_io* io = ply->io;
    // Uses the cached plan, or builds one when the element changed. Discarding skips the plan,
    // because the planned steps store into a record and none is given then.
    if (!discard && (io->plan_element == elem ? io->plan_size > 0 : plan_binary(ply, elem)))
    {
        if (!io->plan_lists)
        {
            // One take covers the instance, unselected bytes included, and the steps then pick
            // from it.
            const unsigned char* src = take(ply, io->plan_size);
            for (int k = 0; k < io->step_count; k++)
            {
                const ply_io::Step& step = io->steps[k];
                if (step.destination >= 0) apply(step, src + step.source, record + step.destination);
            }
            return;
        }
        for (int k = 0; k < io->step_count; k++)
        {
            const ply_io::Step& step = io->steps[k];
            if (step.list) read_planned_list(ply, elem, step, record, transient);
            else
            {
                const unsigned char* src = take(ply, step.size);
                if (step.destination >= 0) apply(step, src, record + step.destination);
            }
        }
        return;
    }
    const bool ascii = ply->format == PLY_ASCII;
    unsigned char* other = nullptr;
    if (!discard && elem->extra_data_offset != -1)
    {
        // A fresh zeroed block per instance; its address goes into the caller's record, and
        // releasing it is left to the caller.
        other = (unsigned char*)myalloc((size_t)elem->extra_data_size);
        memset(other, 0, (size_t)elem->extra_data_size);
        memcpy(record + elem->extra_data_offset, &other, sizeof(other));
    }
    AsciiCursor cursor = {0, 0};
    if (ascii)
    {
        cursor.count = read_words(ply);
        if (cursor.count < 0) fatal(ply, -1, "ply_get_element: unexpected end of file\n");
    }
    const ConverterTables& conv = converters();
    const bool swap = ply->format == PLY_BINARY_BE;
    for (int j = 0; j < elem->property_count; j++)
    {
        const ply_property* p = elem->properties[j];
        // The selected properties' offsets count from the record and the others' from the block,
        // so choosing the base here is enough for the code below. Null means that the value is
        // read and dropped.
        unsigned char* dest = discard ? nullptr : elem->store_flags[j] ? record : other;
        if (!p->list_flag)
        {
            if (ascii)
            {
                Value v = parse_ascii(ply, next_word(ply, cursor, elem), p->file_type);
                if (dest)
                {
                    check_store_type(ply, p->memory_type);
                    put_value(dest + p->offset, p->memory_type, v);
                }
            }
            else
            {
                const unsigned char* src = take(ply, (size_t)ply_type_size[p->file_type]);
                if (dest)
                {
                    check_store_type(ply, p->memory_type);
                    (swap ? conv.swap_in : conv.plain)[p->file_type][p->memory_type](src, dest + p->offset);
                }
            }
            continue;
        }
        // A list: its count, then the items into one array owned by the caller.
        int count;
        if (ascii) count = parse_ascii(ply, next_word(ply, cursor, elem), p->count_file_type).as_int();
        else
        {
            const unsigned char* src = take(ply, (size_t)ply_type_size[p->count_file_type]);
            int32_t c;
            (swap ? conv.swap_in : conv.plain)[p->count_file_type][PLY_INT]((const unsigned char*)src,
                                                                            (unsigned char*)&c);
            count = c;
        }
        if (count < 0) fatal(ply, -1, "ply_get_element: negative list count %d of property '%s'\n", count, p->name);
        int item_size = ply_type_size[p->file_type];
        if (ascii)
        {
            // The items must already be on this line, so a huge count is refused before memory is
            // requested for it.
            if (count > cursor.count - cursor.next)
                fatal(ply, -1, "ply_get_element: too few values on line %lld for element '%s'\n", io->line_number,
                      elem->name);
        }
        else if ((long long)count * item_size > bytes_left(ply))
            fatal(ply, 1, "PLY ERROR: fread() failed -- aborting.\n");  // the short read, before allocating
        unsigned char* items = nullptr;
        int mem_size = 0;
        if (dest)
        {
            // Count and pointer go to the same base, record or block, at their separate offsets.
            check_store_type(ply, p->count_memory_type);
            Value cv = {false, count, 0.0};
            put_value(dest + p->count_field_offset, p->count_memory_type, cv);
            check_store_type(ply, p->memory_type);
            mem_size = ply_type_size[p->memory_type];
            if (count > 0 && transient)
                items = scratch_array(ply, j, (size_t)count * (size_t)mem_size);
            else if (count > 0)
            {
                items = (unsigned char*)myalloc((size_t)count * (size_t)mem_size);
                io->pending = items;
            }
            memcpy(dest + p->offset, &items, sizeof(items));
        }
        if (ascii)
        {
            for (int k = 0; k < count; k++)
            {
                Value v = parse_ascii(ply, next_word(ply, cursor, elem), p->file_type);
                if (items) put_value(items + (size_t)k * mem_size, p->memory_type, v);
            }
        }
        else
        {
            Converter f = items ? (swap ? conv.swap_in : conv.plain)[p->file_type][p->memory_type] : nullptr;
            // remaining is in bytes and done in items; done places the converted chunk in the
            // memory array, whose items may be of another width.
            size_t remaining = (size_t)count * (size_t)item_size;
            size_t done = 0;  // items converted so far
            const size_t chunk_items = io->cap / (size_t)item_size;
            while (remaining > 0)
            {
                size_t n_items = remaining / (size_t)item_size;
                if (n_items > chunk_items) n_items = chunk_items;
                const unsigned char* src = take(ply, n_items * (size_t)item_size);
                if (f)
                    for (size_t k = 0; k < n_items; k++)
                        f(src + k * (size_t)item_size, items + (done + k) * (size_t)mem_size);
                done += n_items;
                remaining -= n_items * (size_t)item_size;
            }
        }
        io->pending = nullptr;
    }
}

// ---- Buffered output ---------------------------------------------------------

void flush_output(ply_file* ply)
{
    ply_io* io = ply->io;
    if (io->out_len && fwrite(io->buf, 1, io->out_len, ply->file) != io->out_len)
    {
        // Emptied before the fatal exit so that the bytes of the failed write are not offered
        // again.
        io->out_len = 0;
        fatal(ply, 1, "PLY ERROR: fwrite() failed -- aborting.\n");
    }
    io->out_len = 0;
}

inline unsigned char* reserve(ply_file* ply, size_t n)
{
    ply_io* io = ply->io;
    // n must not exceed cap, which callers ensure through chunks, the planned size limit and
    // put_text's 512-byte piece. With 1048570 bytes waiting, a request for 12 flushes first and
    // then starts at offset 0. The returned place must be filled before the next reserve, which
    // may flush it.
    if (io->out_len + n > io->cap) flush_output(ply);
    unsigned char* p = io->buf + io->out_len;
    io->out_len += n;
    return p;
}

void put_text(ply_file* ply, const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (n < 0) fatal(ply, 1, "PLY ERROR: fwrite() failed -- aborting.\n");
    // A length equal to the array's size would have lost its last character to the NUL, so
    // strictly less is required.
    if ((size_t)n < sizeof(small))
    {
        memcpy(reserve(ply, (size_t)n), small, (size_t)n);
        return;
    }
    // A long name: format straight into a heap buffer of the right size.
    char* big = (char*)myalloc((size_t)n + 1);
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(args, format);
    vsnprintf(big, (size_t)n + 1, format, args);
    va_end(args);
    // This text bypasses the buffer, so the bytes already waiting must go out first to keep the
    // order of the file.
    flush_output(ply);
    if (fwrite(big, 1, (size_t)n, ply->file) != (size_t)n)
    {
        free(big);
        fatal(ply, 1, "PLY ERROR: fwrite() failed -- aborting.\n");
    }
    free(big);
}

const char* write_scalar_type(ply_file* ply, int code)
{
    if (!valid_type(code)) fatal(ply, -1, "write_scalar_type: bad data code = %d\n", code);
    return type_names[code];
}

// One value in ascii: integers exactly, floats with enough digits to read back bit for bit.
void write_ascii_item(ply_file* ply, const unsigned char* src, int memory_type, int file_type)
{
    Value v = fetch_value(src, memory_type);
    unsigned char tmp[8];
    // Converts to the file type before printing, so that ascii shows the value a binary file would
    // hold: a double 0.1 written as float prints 0.100000001, and 300.0 written as uchar prints
    // 255. 9 and 17 significant digits are what float and double need to survive the round trip.
    put_value(tmp, file_type, v);
    Value w = fetch_value(tmp, file_type);
    switch (file_type)
    {
        case PLY_FLOAT: case PLY_FLOAT_32: put_text(ply, "%.9g ", w.d); break;
        case PLY_DOUBLE: case PLY_FLOAT_64: put_text(ply, "%.17g ", w.d); break;
        default: put_text(ply, unsigned_class(file_type) ? "%llu " : "%lld ", (long long)w.i); break;
    }
}

void write_item(ply_file* ply, const unsigned char* src, int memory_type, int file_type)
{
    // Both types are checked before they index the converter table or the size table.
    if (!valid_type(memory_type)) fatal(ply, -1, "get_stored_item: bad type = %d\n", memory_type);
    if (!valid_type(file_type)) fatal(ply, -1, "write_binary_item: bad type = %d\n", file_type);
    if (ply->format == PLY_ASCII) write_ascii_item(ply, src, memory_type, file_type);
    else
    {
        const ConverterTables& conv = converters();
        unsigned char* dst = reserve(ply, (size_t)ply_type_size[file_type]);
        (ply->format == PLY_BINARY_BE ? conv.swap_out : conv.plain)[memory_type][file_type](src, dst);
    }
}
}  // namespace

// ---- Reading interface ---------------------------------------------------------

ply_file* ply_open_file(const char* filename, int* nelems, char*** elem_names, int* file_type, float* version)
{
    // Null is returned for a null name, a file that cannot be opened and a rejected header;
    // trouble in the instances later goes through fatal instead.
    if (!filename) return nullptr;
    char* path = ply_path(filename);
    FILE* fp = fopen(path, "rb");
    free(path);
    if (!fp) return nullptr;
    ply_file* ply = new_file(fp, false);
    struct stat st;
    // Only a regular file has a size that can limit its counts. For a pipe file_size stays -1 and
    // the full-size buffer is kept.
    if (fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode))
    {
        ply->io->file_size = (long long)st.st_size;
        // A small file needs no large buffer.
        size_t cap = (size_t)st.st_size + 64 < kBufferSize ? (size_t)st.st_size + 64 : kBufferSize;
        // A 100-byte file gives 164 and is raised to 4096, while a file of 10 MB keeps the full 1
        // MiB. Nothing has been read yet, so the buffer can be exchanged without copying.
        if (cap < 4096) cap = 4096;
        if (cap < ply->io->cap)
        {
            free(ply->io->buf);
            ply->io->cap = cap;
            ply->io->buf = (unsigned char*)myalloc(cap);
        }
    }
    if (!ply_parse_header(ply))
    {
        fclose(fp);
        ply->file = nullptr;
        free_file(ply);
        return nullptr;
    }
    if (nelems) *nelems = ply->element_count;
    if (elem_names)
    {
        // The names are copies and stay usable after the file is closed; the caller releases them
        // with ply_free_element_names. The extra slot avoids a request for zero bytes.
        char** names = (char**)myalloc(sizeof(char*) * (size_t)(ply->element_count + 1));
        for (int i = 0; i < ply->element_count; i++) names[i] = copy_string(ply->elements[i]->name);
        *elem_names = names;
    }
    if (file_type) *file_type = ply->format;
    if (version) *version = ply->version;
    return ply;
}

ply_element* ply_lookup_element(ply_file* plyfile, const char* elem_name)
{
    if (!plyfile || !elem_name) return nullptr;
    for (int i = 0; i < plyfile->element_count; i++)
        if (!strcmp(elem_name, plyfile->elements[i]->name)) return plyfile->elements[i];
    return nullptr;
}

// The element a reading call names: the current one when it has that name (elements
// that share a name are then told apart by ply_get_element_properties_at), else the
// first of that name in the header.
static ply_element* working_element(ply_file* plyfile, const char* elem_name)
{
    if (plyfile && elem_name && plyfile->current_element && !strcmp(elem_name, plyfile->current_element->name))
        return plyfile->current_element;
    return ply_lookup_element(plyfile, elem_name);
}

static ply_property** element_properties(ply_file* plyfile, ply_element* elem, int* nelems, int* nprops)
{
    if (!elem) return nullptr;
    // Done before the count is reported, because the caller will allocate its records from that
    // count. When writing there is no input to compare with.
    if (!plyfile->io->writing) check_element_fits(plyfile, elem);
    plyfile->current_element = elem;
    if (nelems) *nelems = elem->instance_count;
    if (nprops) *nprops = elem->property_count;
    ply_property** props = (ply_property**)myalloc(sizeof(ply_property*) * (size_t)(elem->property_count + 1));
    // The caller gets copies, so changing them has no effect on the file until one is passed to
    // ply_select_property. ply_free_properties releases them.
    for (int j = 0; j < elem->property_count; j++) props[j] = copy_property(elem->properties[j]);
    return props;
}

ply_property** ply_get_element_properties(ply_file* plyfile, const char* elem_name, int* nelems, int* nprops)
{
    return element_properties(plyfile, ply_lookup_element(plyfile, elem_name), nelems, nprops);
}

// Reaches an element by its place in the header, which is the way to get at the second of two
// elements with the same name; later calls by that name then stay with it.
ply_property** ply_get_element_properties_at(ply_file* plyfile, int index, int* nelems, int* nprops)
{
    if (!plyfile || index < 0 || index >= plyfile->element_count) return nullptr;
    return element_properties(plyfile, plyfile->elements[index], nelems, nprops);
}

int ply_select_property(ply_file* plyfile, const char* elem_name, const ply_property* prop)
{
    // Returns 1 when the property was selected and 0 when the element or property is missing,
    // which lets a caller try optional ones.
    ply_element* elem = working_element(plyfile, elem_name);
    if (!elem || !prop || !prop->name) return 0;
    plyfile->current_element = elem;
    int j = find_property(elem, prop->name);
    if (j < 0) return 0;
    ply_property* p = elem->properties[j];
    // A list is stored as a count and a pointer, a scalar as one value, so reading one as the
    // other would write the wrong bytes into the record. This is fatal where a missing property is
    // not.
    if ((p->list_flag != 0) != (prop->list_flag != 0))
        fatal(plyfile, -1, "ply_select_property: property '%s' of element '%s' is a %s in the file but a %s in memory\n",
              p->name, elem->name, p->list_flag ? "list" : "scalar", prop->list_flag ? "list" : "scalar");
    // Only the memory side comes from the caller; the file types stay as the header gave them.
    p->memory_type = prop->memory_type;
    p->offset = prop->offset;
    p->count_memory_type = prop->count_memory_type;
    p->count_field_offset = prop->count_field_offset;
    elem->store_flags[j] = 1;
    // The cached plan was made for the earlier selection and must be built again.
    plyfile->io->plan_element = nullptr;
    return 1;
}

void ply_get_element(ply_file* plyfile, void* elem_ptr)
{
    // An element becomes current through the calls that fetch its properties, select one or ask
    // for the others. The caller counts the instances; reading more than the header declares would
    // run into the next element's bytes.
    if (!plyfile->current_element) fatal(plyfile, -1, "ply_get_element: no current element\n");
    read_instance(plyfile, plyfile->current_element, (unsigned char*)elem_ptr, false);
}

// Like ply_get_element, except that list arrays are reused: the pointers in the record hold until
// the next transient read and must not be freed by the caller. This saves an allocation per list.
void ply_get_element_transient(ply_file* plyfile, void* elem_ptr)
{
    if (!plyfile->current_element) fatal(plyfile, -1, "ply_get_element: no current element\n");
    read_instance(plyfile, plyfile->current_element, (unsigned char*)elem_ptr, false, true);
}

ply_other_props* ply_get_other_properties(ply_file* plyfile, const char* elem_name)
{
    // Call this after the selections, since whatever is unselected at this moment goes into the
    // block.
    ply_element* elem = working_element(plyfile, elem_name);
    if (!elem)
    {
        fprintf(stderr, "ply_get_other_properties: Can't find element '%s'\n", elem_name ? elem_name : "");
        return nullptr;
    }
    plyfile->current_element = elem;
    plyfile->io->plan_element = nullptr;
    // The block's pointer is stored at the very start of the caller's record, so that place must
    // be kept for it.
    elem->extra_data_offset = 0;
    ply_other_props* other = (ply_other_props*)myalloc(sizeof(ply_other_props));
    other->element_name = copy_string(elem->name);
    other->property_count = 0;
    other->properties = nullptr;
    for (int j = 0; j < elem->property_count; j++)
        if (!elem->store_flags[j])
        {
            ply_property* p = elem->properties[j];
            // The other values keep their file types in memory, so no precision is lost in the
            // block.
            p->memory_type = p->file_type;
            p->count_memory_type = p->count_file_type;
        }
    // Widest fields first, so every field of the block is naturally aligned.
    int size = 0;
    // For an unselected uchar, a float and a list with a uchar count, width 8 puts the list
    // pointer at 0, width 4 the float at 8, width 1 the uchar at 12 and the count at 13, 14 bytes
    // in total. A list pointer is taken to be 8 bytes.
    for (int width = 8; width >= 1; width /= 2)
        for (int j = 0; j < elem->property_count; j++)
        {
            if (elem->store_flags[j]) continue;
            ply_property* p = elem->properties[j];
            if (p->list_flag)
            {
                if (width == 8)
                {
                    p->offset = size;
                    size += 8;
                }
                if (ply_type_size[p->count_memory_type] == width)
                {
                    p->count_field_offset = size;
                    size += width;
                }
            }
            else if (ply_type_size[p->memory_type] == width)
            {
                p->offset = size;
                size += width;
            }
        }
    // Copied after the layout loop so that the copies carry the final offsets.
    for (int j = 0; j < elem->property_count; j++)
        if (!elem->store_flags[j]) append(other->properties, other->property_count, copy_property(elem->properties[j]));
    elem->extra_data_size = size;
    other->size = size;
    // With nothing left over no block is needed; going back to -1 keeps the record's start
    // untouched and lets plan_binary accept the element.
    if (!other->property_count) elem->extra_data_offset = -1;
    return other;
}

ply_other_element_list* ply_get_other_element(ply_file* plyfile, const char* elem_name, int elem_count)
{
    ply_element* elem = working_element(plyfile, elem_name);
    if (!elem) fatal(plyfile, -1, "ply_get_other_element: can't find element '%s'\n", elem_name ? elem_name : "");
    // A count out of range is replaced by the header's count.
    if (elem_count > elem->instance_count || elem_count < 0) elem_count = elem->instance_count;
    check_element_fits(plyfile, elem);
    // Must come before ply_get_other_properties, which looks the element up by name and would
    // otherwise find the first of several with the same name.
    plyfile->current_element = elem;  // the other properties below are this element's
    if (!plyfile->other_elements)
    {
        plyfile->other_elements = (ply_other_element_list*)myalloc(sizeof(ply_other_element_list));
        plyfile->other_elements->count = 0;
        plyfile->other_elements->list = nullptr;
    }
    ply_other_element other;
    other.element_name = copy_string(elem->name);
    other.instance_count = elem_count;
    other.instances = nullptr;  // read and discarded: no program looks at them
    other.properties = ply_get_other_properties(plyfile, elem_name);
    append(plyfile->other_elements->list, plyfile->other_elements->count, other);
    // Binary instances without any bytes need no reading at all.
    bool empty = plyfile->format != PLY_ASCII && elem->property_count == 0;
    // The instances are read to move the stream on to the next element. With discard set,
    // read_instance does not touch the null record, even though an other-properties block may have
    // been announced.
    if (!empty)
        for (int i = 0; i < elem_count; i++) read_instance(plyfile, elem, nullptr, true);
    // The list belongs to the file and is freed when it is closed, so callers must not release it.
    return plyfile->other_elements;
}

void ply_free_properties(ply_property** props, int nprops)
{
    if (!props) return;
    for (int j = 0; j < nprops; j++) free_property(props[j]);
    free(props);
}

void ply_free_element_names(char** names, int nelems)
{
    if (!names) return;
    for (int i = 0; i < nelems; i++) free(names[i]);
    free(names);
}

// ---- Writing interface ---------------------------------------------------------

ply_file* ply_create_file(const char* filename, int nelems, const char* const* elem_names, int file_type,
                          float* version)
{
    // The order for a writer is this call, then the counts and properties, ply_header_complete,
    // and for each element ply_elements_setup and its instances, then ply_close. The data go to
    // OutputFile's stream and appear under the name when ply_close places them.
    if (!filename) return nullptr;
    char* path = ply_path(filename);
    OutputFile* output = new OutputFile;
    if (!output->Open(path, "wb"))
    {
        const int code = output->Error();
        delete output;
        free(path);
        // Set last, because deleting the object and freeing the path may change errno, which tells
        // the caller why opening failed.
        errno = code;
        return nullptr;
    }
    free(path);
    ply_file* ply = new_file(output->Stream(), true);
    ply->io->output = output;
    // Native order is written as little-endian, in line with the converter tables, which leave
    // such files unswapped.
    ply->format = file_type == PLY_BINARY_NATIVE ? PLY_BINARY_LE : file_type;
    ply->version = 1.0f;
    if (version) *version = ply->version;
    for (int i = 0; i < nelems; i++)
    {
        ply_element* elem = (ply_element*)myalloc(sizeof(ply_element));
        memset(elem, 0, sizeof(ply_element));
        elem->name = copy_string(elem_names[i]);
        elem->extra_data_offset = -1;
        append(ply->elements, ply->element_count, elem);
    }
    return ply;
}

void ply_element_count(ply_file* plyfile, const char* elem_name, int nelems)
{
    ply_element* elem = ply_lookup_element(plyfile, elem_name);
    if (!elem) fatal(plyfile, -1, "ply_element_count: can't find element '%s'\n", elem_name ? elem_name : "");
    // Elements start with a count of 0. The header prints this number as it stands, so it must be
    // set before ply_header_complete and match the instances written.
    elem->instance_count = nelems;
}

void ply_describe_property(ply_file* plyfile, const char* elem_name, const ply_property* prop)
{
    ply_element* elem = ply_lookup_element(plyfile, elem_name);
    if (!elem)
    {
        fprintf(stderr, "ply_describe_property: can't find element '%s'\n", elem_name ? elem_name : "");
        return;
    }
    // Taken before append raises the count, so n is the index of the new property and n + 1 the
    // number of flags needed.
    int n = elem->property_count;
    append(elem->properties, elem->property_count, copy_property(prop));
    int flags = n + 1;
    char* grown = (char*)realloc(elem->store_flags, (size_t)flags);
    if (!grown)
    {
        fprintf(stderr, "Memory allocation bombed on line %d in %s\n", __LINE__, __FILE__);
        ply_exit(1);
    }
    elem->store_flags = grown;
    elem->store_flags[n] = 1;
    plyfile->io->plan_element = nullptr;
}

void ply_header_complete(ply_file* plyfile)
{
    // Goes through the output buffer like the instances, so a full disk may not show until a later
    // flush or the close. Counts and properties described after this call would not be in the
    // header.
    put_text(plyfile, "ply\n");
    switch (plyfile->format)
    {
        case PLY_ASCII: put_text(plyfile, "format ascii 1.0\n"); break;
        case PLY_BINARY_BE: put_text(plyfile, "format binary_big_endian 1.0\n"); break;
        case PLY_BINARY_LE: put_text(plyfile, "format binary_little_endian 1.0\n"); break;
        default: fatal(plyfile, -1, "ply_header_complete: bad file type = %d\n", plyfile->format);
    }
    for (int i = 0; i < plyfile->comment_count; i++) put_text(plyfile, "comment %s\n", plyfile->comments[i]);
    for (int i = 0; i < plyfile->obj_info_count; i++) put_text(plyfile, "obj_info %s\n", plyfile->obj_info[i]);
    for (int i = 0; i < plyfile->element_count; i++)
    {
        ply_element* elem = plyfile->elements[i];
        put_text(plyfile, "element %s %d\n", elem->name, elem->instance_count);
        for (int j = 0; j < elem->property_count; j++)
        {
            ply_property* p = elem->properties[j];
            if (p->list_flag)
            {
                put_text(plyfile, "property list ");
                // write_scalar_type stops on an invalid code before its name is looked up.
                put_text(plyfile, "%s", write_scalar_type(plyfile, p->count_file_type));
                put_text(plyfile, " ");
                put_text(plyfile, "%s", write_scalar_type(plyfile, p->file_type));
                put_text(plyfile, " %s\n", p->name);
            }
            else
            {
                put_text(plyfile, "property ");
                put_text(plyfile, "%s", write_scalar_type(plyfile, p->file_type));
                put_text(plyfile, " %s\n", p->name);
            }
        }
    }
    put_text(plyfile, "end_header\n");
}

void ply_elements_setup(ply_file* plyfile, const char* elem_name)
{
    ply_element* elem = ply_lookup_element(plyfile, elem_name);
    if (!elem) fatal(plyfile, -1, "ply_elements_setup: can't find element '%s'\n", elem_name ? elem_name : "");
    // Instances are written to the current element, so this is called before the first of each
    // element, in the order in which the header lists them.
    plyfile->current_element = elem;
}

namespace
{
// Binary elements made only of scalars of valid types are written a whole
// instance at a time with precomputed conversions (the same bytes as value by value).
bool plan_write(ply_file* ply, ply_element* elem)
{
    ply_io* io = ply->io;
    // A refusal is remembered as in plan_binary. Elements with lists are planned as well, but
    // written property by property. Invalid types leave the job to the general path, which reports
    // them.
    io->plan_element = elem;
    io->plan_size = 0;
    io->step_count = 0;
    io->plan_lists = false;
    if (ply->format == PLY_ASCII || elem->property_count == 0) return false;
    for (int j = 0; j < elem->property_count; j++)
    {
        const ply_property* p = elem->properties[j];
        if (!valid_type(p->memory_type) || !valid_type(p->file_type)) return false;
        if (p->list_flag && (!valid_type(p->count_memory_type) || !valid_type(p->count_file_type))) return false;
    }
    free(io->steps);
    io->steps = (ply_io::Step*)myalloc(sizeof(ply_io::Step) * (size_t)(elem->property_count + 1));
    const bool swap = ply->format == PLY_BINARY_BE;
    const ConverterTables& conv = converters();
    const Converter(*table)[PLY_END_TYPE] = swap ? conv.swap_out : conv.plain;
    size_t size = 0;
    for (int j = 0; j < elem->property_count; j++)
    {
        const ply_property* p = elem->properties[j];
        ply_io::Step& step = io->steps[io->step_count++];
        memset(&step, 0, sizeof(step));
        step.property = j;
        // The record is the source here, while destination counts up in the packed instance. A
        // float at record offset 8 that follows a uchar in the file gets source 8 and destination
        // 1.
        step.source = (size_t)p->offset;
        step.destination = (int)size;
        step.memory_type = p->memory_type;
        step.list = p->list_flag;
        step.convert = table[p->memory_type][p->file_type];
        step.copy = copy_width(p->memory_type, p->file_type, swap);
        if (p->list_flag)
        {
            io->plan_lists = true;
            step.count_destination = p->count_field_offset;
            // Two conversions of the same count: a native int for the loop over the items, and the
            // file's type, swapped for big-endian, for the output.
            step.count_to_int = conv.plain[p->count_memory_type][PLY_INT];
            step.count_store = table[p->count_memory_type][p->count_file_type];
            step.size = (size_t)ply_type_size[p->count_file_type];
            step.item_size = (size_t)ply_type_size[p->file_type];
            step.item_memory_size = (size_t)ply_type_size[p->memory_type];
        }
        else
            step.size = (size_t)ply_type_size[p->file_type];
        size += step.size;
    }
    // An instance has to fit into one reserve, so larger ones take the general path.
    if (!io->plan_lists && size > io->cap) return false;
    if (!io->plan_lists) merge_copies(io);
    io->plan_size = io->plan_lists ? 1 : size;
    return true;
}

void write_planned_list(ply_file* ply, const ply_io::Step& step, const unsigned char* record)
{
    int32_t count;
    step.count_to_int(record + step.count_destination, (unsigned char*)&count);
    // The count's bytes are filled before the items reserve their room, since that may flush the
    // buffer.
    step.count_store(record + step.count_destination, reserve(ply, step.size));
    const unsigned char* items;
    memcpy(&items, record + step.source, sizeof(items));
    // A list without items ends after its count.
    if (count <= 0 || !items) return;
    const size_t chunk = ply->io->cap / step.item_size;
    size_t left = (size_t)count, done = 0;
    while (left > 0)
    {
        size_t n = left < chunk ? left : chunk;
        // A full chunk may fill the whole buffer; reserve sends out what is waiting first. The
        // chunk length is a whole number of items, so the request does not exceed the buffer.
        unsigned char* dst = reserve(ply, n * step.item_size);
        const unsigned char* src = items + done * step.item_memory_size;
        if (step.copy) memcpy(dst, src, n * step.item_size);
        else
            for (size_t k = 0; k < n; k++) step.convert(src + k * step.item_memory_size, dst + k * step.item_size);
        done += n;
        left -= n;
    }
}
}  // namespace

void ply_write_element(ply_file* plyfile, const void* elem_ptr)
{
    ply_element* elem = plyfile->current_element;
    if (!elem) fatal(plyfile, -1, "ply_write_element: no current element\n");
    const unsigned char* record = (const unsigned char*)elem_ptr;
    ply_io* io = plyfile->io;
    if (io->plan_element == elem ? io->plan_size > 0 : plan_write(plyfile, elem))
    {
        if (!io->plan_lists)
        {
            // The whole instance is reserved at once and the steps fill it without gaps, since a
            // writing plan has a step for each property.
            unsigned char* dst = reserve(plyfile, io->plan_size);
            for (int k = 0; k < io->step_count; k++)
            {
                const ply_io::Step& step = io->steps[k];
                apply(step, record + step.source, dst + step.destination);
            }
            return;
        }
        for (int k = 0; k < io->step_count; k++)
        {
            const ply_io::Step& step = io->steps[k];
            if (step.list) write_planned_list(plyfile, step, record);
            else apply(step, record + step.source, reserve(plyfile, step.size));
        }
        return;
    }
    for (int j = 0; j < elem->property_count; j++)
    {
        const ply_property* p = elem->properties[j];
        if (!p->list_flag)
        {
            write_item(plyfile, record + p->offset, p->memory_type, p->file_type);
            continue;
        }
        if (!valid_type(p->count_memory_type)) fatal(plyfile, -1, "get_stored_item: bad type = %d\n", p->count_memory_type);
        // Read as an int for the loop, while the line below writes the count from its original
        // memory form.
        int count = fetch_value(record + p->count_field_offset, p->count_memory_type).as_int();
        write_item(plyfile, record + p->count_field_offset, p->count_memory_type, p->count_file_type);
        const unsigned char* items;
        memcpy(&items, record + p->offset, sizeof(items));
        if (count <= 0 || !items) continue;
        if (!valid_type(p->memory_type)) fatal(plyfile, -1, "get_stored_item: bad type = %d\n", p->memory_type);
        if (!valid_type(p->file_type)) fatal(plyfile, -1, "write_binary_item: bad type = %d\n", p->file_type);
        int mem_size = ply_type_size[p->memory_type];
        if (plyfile->format == PLY_ASCII)
        {
            for (int k = 0; k < count; k++)
                write_ascii_item(plyfile, items + (size_t)k * mem_size, p->memory_type, p->file_type);
        }
        else
        {
            const ConverterTables& conv = converters();
            // Picked once per list; the types were checked above, so the entry is not null.
            Converter f = (plyfile->format == PLY_BINARY_BE ? conv.swap_out : conv.plain)[p->memory_type][p->file_type];
            size_t file_size = (size_t)ply_type_size[p->file_type];
            int k = 0;
            while (k < count)
            {
                size_t room = plyfile->io->cap / file_size;
                size_t n = (size_t)(count - k) < room ? (size_t)(count - k) : room;
                unsigned char* dst = reserve(plyfile, n * file_size);
                for (size_t m = 0; m < n; m++) f(items + (size_t)(k + (int)m) * mem_size, dst + m * file_size);
                k += (int)n;
            }
        }
    }
    // Values end in a blank, so an ascii line has a trailing one before its line feed.
    if (plyfile->format == PLY_ASCII) put_text(plyfile, "\n");
}

int ply_close(ply_file* plyfile)
{
    if (!plyfile) return 1;
    if (plyfile->io->writing && plyfile->io->output)
    {
        ply_io* io = plyfile->io;
        OutputFile* output = io->output;
        int code = 0;
        // The bytes still in the buffer are written here and not through flush_output, because a
        // failure must first discard the temporary and free the file before the program ends.
        if (io->out_len && fwrite(io->buf, 1, io->out_len, plyfile->file) != io->out_len) code = errno ? errno : EIO;
        io->out_len = 0;
        // Finish is skipped when the write above failed; Discard then closes the stream and
        // removes the temporary.
        const bool written = code == 0 && output->Finish();
        if (!written)
        {
            if (!code) code = output->Error();
            output->Discard();
        }
        plyfile->file = nullptr;
        const bool placed = written && output->Place();
        // Read out before free_file, which deletes the output object.
        const int placeError = placed ? 0 : output->Error();
        free_file(plyfile);
        // A failed write or close ends the program through ply_exit with errno set. A finished
        // file that could not be renamed into place returns 0 with the reason in errno, so the
        // caller can handle it.
        if (!written)
        {
            fprintf(stderr, "PLY ERROR: fwrite() failed -- aborting.\n");
            errno = code;
            ply_exit(1);
        }
        errno = placeError;
        return placed ? 1 : 0;
    }
    bool failed = false;
    if (plyfile->io->writing)
    {
        ply_io* io = plyfile->io;
        if (io->out_len && fwrite(io->buf, 1, io->out_len, plyfile->file) != io->out_len) failed = true;
        io->out_len = 0;
        if (fflush(plyfile->file) != 0) failed = true;
    }
    // When a file was only read, an error on closing loses nothing and is ignored.
    if (plyfile->file && fclose(plyfile->file) != 0 && plyfile->io->writing) failed = true;
    plyfile->file = nullptr;
    free_file(plyfile);
    if (failed)
    {
        fprintf(stderr, "PLY ERROR: fwrite() failed -- aborting.\n");
        ply_exit(1);
    }
    return 1;
}

void ply_discard(ply_file* plyfile)
{
    if (!plyfile) return;
    // Drops the buffered bytes and removes the temporary, so an existing file under the output's
    // name keeps its contents unless it was being written in place. The stream belongs to the
    // OutputFile, so fclose is used only for a file without one.
    if (plyfile->io && plyfile->io->output) plyfile->io->output->Discard();
    else if (plyfile->file) fclose(plyfile->file);
    plyfile->file = nullptr;
    free_file(plyfile);
}
