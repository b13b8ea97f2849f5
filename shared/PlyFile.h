// plyfile: a C-style library for PLY files over plain records. Reads all three
// encodings (ascii, binary big- and little-endian), writes binary little-endian.
// Callers describe their records with tables of ply_property (name, types in the
// file and in memory, byte offsets), so values are converted between any of the
// 16 type codes on the way in and out.
#pragma once

#include <cstddef>
#include <cstdio>

// File format codes.
#define PLY_ASCII 1             // "ascii"
#define PLY_BINARY_BE 2         // "binary_big_endian"
#define PLY_BINARY_LE 3         // "binary_little_endian"
#define PLY_BINARY_NATIVE 4     // taken as binary little-endian

// Type codes; 0 is "no type" (an unknown name), size 0.
enum
{
    PLY_START_TYPE = 0,
    PLY_CHAR = 1,      // "char"    1 byte  signed
    PLY_SHORT = 2,     // "short"   2 bytes signed
    PLY_INT = 3,       // "int"     4 bytes signed
    PLY_UCHAR = 4,     // "uchar"   1 byte  unsigned
    PLY_USHORT = 5,    // "ushort"  2 bytes unsigned
    PLY_UINT = 6,      // "uint"    4 bytes unsigned
    PLY_FLOAT = 7,     // "float"   4 bytes
    PLY_DOUBLE = 8,    // "double"  8 bytes
    PLY_INT_8 = 9,     // "int8"
    PLY_UINT_8 = 10,   // "uint8"
    PLY_INT_16 = 11,   // "int16"
    PLY_UINT_16 = 12,  // "uint16"
    PLY_INT_32 = 13,   // "int32"
    PLY_UINT_32 = 14,  // "uint32"
    PLY_FLOAT_32 = 15, // "float32"
    PLY_FLOAT_64 = 16, // "float64"
    PLY_END_TYPE = 17,

    // The same codes under the header names.
    PLY_INT8 = PLY_INT_8,
    PLY_UINT8 = PLY_UINT_8,
    PLY_INT16 = PLY_INT_16,
    PLY_UINT16 = PLY_UINT_16,
    PLY_INT32 = PLY_INT_32,
    PLY_UINT32 = PLY_UINT_32,
    PLY_FLOAT32 = PLY_FLOAT_32,
    PLY_FLOAT64 = PLY_FLOAT_64
};

#define PLY_SCALAR 0
#define PLY_LIST 1

// Byte size of each type code (index 0: size 0) and the header name of each.
extern const int ply_type_size[PLY_END_TYPE];
extern const char* const type_names[PLY_END_TYPE];

// One property, as the file declares it or as a caller's record holds it.
struct ply_property
{
    const char* name;        // property name
    int file_type;           // type of the value (of each item, for a list) in the file
    int memory_type;         // type of the value (of each item) in the caller's record
    int offset;              // offset of the value (for a list: of the item-array pointer) in the record
    int list_flag;           // PLY_SCALAR or PLY_LIST
    int count_file_type;     // type of a list's count in the file
    int count_memory_type;   // type of a list's count in the record
    int count_field_offset;  // offset of a list's count in the record
};

struct ply_element
{
    char* name;                // owned
    int instance_count;
    int property_count;
    ply_property** properties; // owned, header order
    char* store_flags;         // one per property: stored in the caller's record
    int extra_data_offset;     // offset of the other-properties block pointer, or -1
    int extra_data_size;       // bytes of the other-properties block
};

struct ply_other_props
{
    char* element_name;
    int size;
    int property_count;
    ply_property** properties;
};

// An element read past with ply_get_other_element. Its instances are read and
// discarded (instances stays null), so skipping an element keeps no memory.
struct ply_other_element
{
    char* element_name;
    int instance_count;
    char** instances;
    ply_other_props* properties;
};

struct ply_other_element_list
{
    int count;
    ply_other_element* list;
};

struct ply_io;  // the library's buffered stream state

struct ply_file
{
    FILE* file;                 // binary mode
    int format;                 // PLY_ASCII, PLY_BINARY_BE or PLY_BINARY_LE
    float version;
    int element_count;
    ply_element** elements;     // header order
    int comment_count;
    char** comments;
    int obj_info_count;
    char** obj_info;
    ply_element* current_element;
    ply_other_element_list* other_elements;  // null until the first ply_get_other_element
    ply_io* io;
};

// ---- Reading ----

// Opens name (".ply" appended unless it ends in ".ply") and parses the header.
// Returns null when the file cannot be opened or holds no PLY header; a malformed
// header (too few words, property before element, unknown type, no format line,
// negative count) also gives null, after a message naming the fault.
ply_file* ply_open_file(const char* filename, int* nelems, char*** elem_names, int* file_type, float* version);
// New array of copies of the element's property descriptions (free with
// ply_free_properties), or null for a missing element. Also checks that the
// element's instance count fits in the rest of the file (fatal otherwise).
ply_property** ply_get_element_properties(ply_file* plyfile, const char* elem_name, int* nelems, int* nprops);
// The same for the element at a header position (0-based; null outside the header): for
// files in which several elements share a name. The calls below that name an element
// take the current one when it has that name, else the first of that name.
ply_property** ply_get_element_properties_at(ply_file* plyfile, int index, int* nelems, int* nprops);
// Makes the element current and selects the named property into the caller's
// record at the description's offsets and memory types; returns 1 when found.
int ply_select_property(ply_file* plyfile, const char* elem_name, const ply_property* prop);
// Reads the next instance of the current element into the record.
void ply_get_element(ply_file* plyfile, void* elem_ptr);
// The same, but list items go into arrays owned by the file and reused by the
// next call (valid until then, never freed by the caller): for callers that copy
// the items at once, saving an allocation per instance.
void ply_get_element_transient(ply_file* plyfile, void* elem_ptr);
// Reads past every instance of an element the caller does not handle.
ply_other_element_list* ply_get_other_element(ply_file* plyfile, const char* elem_name, int elem_count);
ply_other_props* ply_get_other_properties(ply_file* plyfile, const char* elem_name);
ply_element* ply_lookup_element(ply_file* plyfile, const char* elem_name);

void ply_free_properties(ply_property** props, int nprops);
void ply_free_element_names(char** names, int nelems);

// ---- Writing ----

// Creates name (".ply" appended as for reading) with the given elements; returns
// null, with errno telling why, when the file cannot be created. The data go to a
// temporary file beside it that ply_close puts in place, so that a write that fails
// leaves no partial file under the name. PLY_BINARY_NATIVE means little-endian.
ply_file* ply_create_file(const char* filename, int nelems, const char* const* elem_names, int file_type,
                          float* version);
void ply_element_count(ply_file* plyfile, const char* elem_name, int nelems);
void ply_describe_property(ply_file* plyfile, const char* elem_name, const ply_property* prop);
void ply_header_complete(ply_file* plyfile);
void ply_elements_setup(ply_file* plyfile, const char* elem_name);
void ply_write_element(ply_file* plyfile, const void* elem_ptr);

// Fatal conditions print their message and end the process with the library's
// status. A handler set here is called with that status first; one that throws
// (fuzzing, in-process tests) unwinds instead of exiting. Null restores exit.
// Returns the handler that was set before. errno, when the handler is called,
// is that of a failed write.
typedef void (*ply_fatal_handler)(int status);
ply_fatal_handler ply_set_fatal_handler(ply_fatal_handler handler);

// Closes the stream (flushing written data; a failed write or close is fatal)
// and frees every record of the file. A written file is then put in place under
// its name: returns 1, or 0 with errno telling why it could not be.
int ply_close(ply_file* plyfile);
// Closes and frees without flushing; a file being written is removed, never put in
// place (for callers unwinding from a fatal handler).
void ply_discard(ply_file* plyfile);
