// Spherical-harmonic transform: table build time and memory, and one forward plus one
// inverse transform, at the resolutions the evolver uses, on all threads and on one.
//
// Usage: bench_sht [maxRes=2048] [repetitions=3]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "authalic/SphericalHarmonicTransform.h"

namespace
{
double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// build and pair are seconds; roundTrip is an error relative to the largest grid value.
struct Row
{
    double build = 0, pair = 0, roundTrip = 0;
};

// Times the table build once and keeps the fastest transform pair. The thread count is set first,
// so that it applies to the build as well.
Row Measure(int res, int threads, int repetitions, double& megabytes)
{
    omp_set_num_threads(threads);
    const int B = res / 2;
    Row row;
    LegendreTables tables;
    auto t0 = std::chrono::steady_clock::now();
    tables.Resize(B);
    row.build = Seconds(t0, std::chrono::steady_clock::now());
    // Computed from the sizes rather than measured: two tables of sht_table_size(B) doubles plus
    // the workspace. At res 256, B is 128 and the workspace term is 4 * 128 * 137 = 70144 doubles,
    // about 0.56 MB.
    megabytes = (2.0 * (double)sht_table_size(B) + 4.0 * B * (B + 9.0)) * sizeof(double) / 1e6;

    HarmonicCoefficients coefficients;
    coefficients.Resize(res);
    // A fixed seed gives each thread count the same input at a given resolution.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> grid((size_t)res * res);
    for (double& x : grid) x = u(rng);
    row.pair = 1e30;
    for (int r = 0; r < repetitions; r++)
    {
        auto a = std::chrono::steady_clock::now();
        // The inverse writes back into grid, so each repetition transforms the output of the one
        // before. The first pair removes what the band limit cannot represent.
        sht_forward(grid.data(), coefficients.values, res, tables.orderTable, tables.workspace);
        sht_inverse(coefficients.values, grid.data(), res, tables.transposedOrderTable, tables.workspace);
        row.pair = std::min(row.pair, Seconds(a, std::chrono::steady_clock::now()));
    }
    // The grid is band-limited now: one more pair must reproduce it.
    std::vector<double> before = grid;
    sht_forward(grid.data(), coefficients.values, res, tables.orderTable, tables.workspace);
    sht_inverse(coefficients.values, grid.data(), res, tables.transposedOrderTable, tables.workspace);
    // The largest deviation is divided by the largest magnitude before the pair, so the error does
    // not depend on the scale of the grid.
    double scale = 0;
    for (size_t i = 0; i < grid.size(); i++)
    {
        row.roundTrip = std::max(row.roundTrip, std::abs(grid[i] - before[i]));
        scale = std::max(scale, std::abs(before[i]));
    }
    row.roundTrip /= scale;
    return row;
}
}  // namespace

int main(int argc, char** argv)
{
    const int maxRes = argc > 1 ? std::atoi(argv[1]) : 2048;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const int all = omp_get_max_threads();
    // The conditions keep the list ascending and without repeats: 16 threads give 1, 8, 16, while
    // 8 give 1, 8 and 4 give 1, 4.
    std::vector<int> counts = {1};
    if (all > 8) counts.push_back(8);
    if (all > 1) counts.push_back(all);
    std::printf("Spherical-harmonic transform: table build, and the best of %d forward+inverse pairs\n", repetitions);
    std::printf("(memory: both Legendre tables and the workspace; rel. err: a band-limited grid after one more pair)\n");
    std::printf("%6s %8s %11s %9s %11s %10s\n", "res", "threads", "memory MB", "build s", "fwd+inv s", "rel. err");
    // Resolutions double from 256, so a maxRes of 1000 stops after 512, and one below 256 prints
    // only the headings.
    for (int res = 256; res <= maxRes; res *= 2)
    {
        for (int threads : counts)
        {
            double mb = 0;
            const Row row = Measure(res, threads, repetitions, mb);
            std::printf("%6d %8d %11.1f %9.3f %11.4f %10.1e\n", res, threads, mb, row.build, row.pair, row.roundTrip);
            std::fflush(stdout);
        }
    }
    omp_set_num_threads(all);
    return 0;
}
