/*
 * Computes a zero-padded, same-size 2-D correlation of float planes with 3 x 3 or 5 x 5 kernels by
 * Winograd's method on 6 x 6 input tiles, each giving 4 x 4 outputs for kernel 3 or 2 x 2 for
 * kernel 5. The constructor solves the kernel transform and stores every kernel transformed,
 * regrouped into blocks of 8 outputs. run splits the picture into chunks of 32 tiles along one
 * tile row and hands ranges of chunks to threads. Each chunk passes through transformInputs,
 * multiply and transformOutputs in its call's own scratch, and no two chunks write the same output
 * pixel. The same templates are compiled for AVX-512, AVX2 and plain code, picked at run time, and
 * a network layer wraps the convolution.
 */
#include "QuilImageCore/detail/WinogradConvolution.hpp"

#include "QuilImageCore/detail/OpenCVRuntime.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <mutex>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/layer.details.hpp>

namespace quilimage::detail {
namespace {

// Every transform works on tiles of 6 x 6 input pixels, sampled at the points 0, 1, -1, 2, -2 and
// infinity: small whole numbers, so float rounding stays near 1e-6 of the values (8 x 8 tiles would
// multiply less but need the points 1/2 and -1/2 too, whose transforms lose more in float).
constexpr int side = 6;
// 36 elements per tile; element e = a * side + b is row a, column b of a transformed tile, the
// index that orders both the transformed inputs and the weights.
constexpr int elements = side * side;
// Tiles transformed and multiplied together, side by side in memory (two vectors of 16 floats).
constexpr int lanes = 32;
// Outputs whose kernels lie side by side in the transformed weights.
constexpr int outputBlock = 8;

// Input transform: row a of B^T, applied along both axes.
constexpr std::array<std::array<double, side>, side> inputTransform = {{
    {4, 0, -5, 0, 1, 0},
    {0, -4, -4, 1, 1, 0},
    {0, 4, -4, -1, 1, 0},
    {0, -2, -1, 2, 1, 0},
    {0, 2, -1, -2, 1, 0},
    {0, 4, 0, -5, 0, 1},
}};

// Output transform A^T: row i gives output i of a tile from the 6 products (the points' powers,
// and infinity's product in the last output).
std::vector<std::array<double, side>> outputTransform(int tile) {
    // Only `tile` rows are made: for a tile of 2, only outputs 0 and 1 exist.
    std::vector<std::array<double, side>> rows(std::size_t(tile), std::array<double, side>{});
    const std::array<double, side - 1> points = {0, 1, -1, 2, -2};
    // Entry (i, j) is point j to the power i, with 0^0 = 1 from std::pow; for tile 4, row 2 is 0,
    // 1, 1, 4, 4, 0, which transformOutputs spells out as plus1 + 4 * plus2.
    for (int i = 0; i < tile; ++i) {
        for (int j = 0; j < side - 1; ++j) {
            rows[std::size_t(i)][std::size_t(j)] = std::pow(points[std::size_t(j)], i);
        }
    }
    // Only the last output takes the product at infinity: for tile 4, row 3 becomes 0, 1, -1, 8,
    // -8, 1.
    rows[std::size_t(tile - 1)][side - 1] = 1;
    return rows;
}

// Kernel transform G (6 x kernel), solved from the other two so that for every kernel g and input d,
// A^T ((G g) * (B^T d)) is the correlation sum_k g[k] d[i + k]: a least-squares solve per tap whose
// residual must vanish.
std::vector<std::array<double, side>> kernelTransform(int kernel, int tile) {
    // Each tap k is solved on its own: its column of G has 6 unknowns, one per sampling point.
    const auto outputRows = outputTransform(tile);
    std::vector<std::array<double, side>> columns(static_cast<std::size_t>(kernel));  // column k of G
    for (int k = 0; k < kernel; ++k) {
        // Equations (i, l): sum_j A^T[i][j] B^T[j][l] x_j = (l == i + k).
        std::vector<std::array<double, side>> rows;
        // tile x 6 equations per tap (24 for kernel 3, 12 for kernel 5) for 6 unknowns, so the
        // system is overdetermined and solved through its normal equations.
        std::vector<double> wanted;
        for (int i = 0; i < tile; ++i) {
            for (int l = 0; l < side; ++l) {
                std::array<double, side> row{};
                for (int j = 0; j < side; ++j) {
                    row[std::size_t(j)] = outputRows[std::size_t(i)][std::size_t(j)] * inputTransform[std::size_t(j)][std::size_t(l)];
                }
                rows.push_back(row);
                wanted.push_back(l == i + k ? 1 : 0);
            }
        }
        // The 6 x 6 normal matrix R^T R with R^T w as a seventh column, summed over all equations.
        double normal[side][side + 1] = {};
        for (std::size_t e = 0; e < rows.size(); ++e) {
            for (int a = 0; a < side; ++a) {
                for (int b = 0; b < side; ++b) {
                    normal[a][b] += rows[e][std::size_t(a)] * rows[e][std::size_t(b)];
                }
                normal[a][side] += rows[e][std::size_t(a)] * wanted[e];
            }
        }
        // Gauss-Jordan elimination with partial pivoting: each column is cleared above and below
        // its pivot, so the left part ends diagonal rather than triangular.
        for (int a = 0; a < side; ++a) {
            int pivot = a;
            for (int b = a + 1; b < side; ++b) {
                if (std::abs(normal[b][a]) > std::abs(normal[pivot][a])) {
                    pivot = b;
                }
            }
            std::swap(normal[a], normal[pivot]);
            for (int b = 0; b < side; ++b) {
                if (b != a) {
                    const double factor = normal[b][a] / normal[a][a];
                    for (int c = a; c <= side; ++c) {
                        normal[b][c] -= factor * normal[a][c];
                    }
                }
            }
        }
        // With a diagonal left part, each unknown is its right-hand side over its diagonal entry.
        for (int j = 0; j < side; ++j) {
            columns[std::size_t(k)][std::size_t(j)] = normal[j][side] / normal[j][j];
        }
        // The normal equations give a best fit even when no exact G exists; checking every
        // equation against its wanted 0 or 1 turns a transform pair without a solution into an
        // exception while the convolution is constructed, before any picture is touched.
        for (std::size_t e = 0; e < rows.size(); ++e) {
            double sum = 0;
            for (int j = 0; j < side; ++j) {
                sum += rows[e][std::size_t(j)] * columns[std::size_t(k)][std::size_t(j)];
            }
            if (std::abs(sum - wanted[e]) > 1e-9) {
                throw std::logic_error("no Winograd kernel transform for this tile");
            }
        }
    }
    return columns;
}

using Vector = float __attribute__((vector_size(64)));  // 16 floats
// The same at any float's address, for loads and stores.
using VectorAt = float __attribute__((vector_size(64), aligned(4), may_alias));
// Floats per Vector; the loops over tiles and columns step by this much.
constexpr int vectorLanes = 16;

// The geometry run hands to every chunk; the chunk functions only read it.
struct Shape {
    int inputs;
    int outputs;  // rounded up to whole blocks; the extra ones have zero kernels and are not written
    int height;
    int width;
    int kernel;
    int tile;
    // Tile rows over the picture's height, the last one possibly sticking out below.
    int tileRows;
    // Chunks of `lanes` tiles needed to cover one tile row; chunk number = tileRow * chunksPerRow
    // + chunk within the row.
    int chunksPerRow;
    bool relu;
    // The caller's output count: planes from here up to `outputs` are multiplied but never
    // written.
    int writtenOutputs;
};

// Columns of the input a chunk reads (its tiles and the kernel's reach beyond the last), rounded up
// to whole vectors, and a vector more that the regrouping below may read past them.
int rowLength(int tile) {
    // For tile 4: 32 * 4 + 2 = 130 columns, rounded up to 144, plus 16 gives 160; for tile 2: 68,
    // rounded up to 80, plus 16 gives 96.
    const int span = lanes * tile + side - tile;
    return (span + vectorLanes - 1) / vectorLanes * vectorLanes + vectorLanes;
}

using Index = int __attribute__((vector_size(64)));

// GCC's shuffle of two vectors by a mask. Clang has none whose mask is a variable; its builds
// (the fuzz targets' only) pick the lanes one by one, slower and alike.
#if defined(__clang__)
// Always inlined: no vector crosses a call, whatever the ABI would pass it in.
#pragma clang diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline Vector shuffledLanes(const Vector& a, const Vector& b, const Index& mask) {
    // Lane by lane: mask values 0...15 pick from a, 16...31 from b, as GCC's shuffle does for two
    // 16-lane inputs.
    Vector result;
    for (int i = 0; i < 16; ++i) {
        // Only the low five bits of a mask lane count, so every index stays inside the 32 lanes.
        const int at = mask[i] & 31;
        result[i] = at < 16 ? a[at] : b[at - 16];
    }
    return result;
}
#define QUIL_SHUFFLE(...) shuffledLanes(__VA_ARGS__)
#else
#define QUIL_SHUFFLE(...) __builtin_shuffle(__VA_ARGS__)
#endif

// values[q][t] = p[stride * t + q] for 16 tiles t and q < stride (stride 2 or 4).
template <int Stride>
[[gnu::always_inline]] inline void regrouped(const float* p, Vector* values) {
    // Two loads of 16 floats give the 32 values of 16 tiles; the even lanes become q = 0, the odd
    // ones q = 1.
    if constexpr (Stride == 2) {
        const Vector a = *reinterpret_cast<const VectorAt*>(p);
        const Vector b = *reinterpret_cast<const VectorAt*>(p + 16);
        values[0] = QUIL_SHUFFLE(a, b, Index{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30});
        values[1] = QUIL_SHUFFLE(a, b, Index{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31});
    } else {
        static_assert(Stride == 4);
        const Vector a = *reinterpret_cast<const VectorAt*>(p);
        const Vector b = *reinterpret_cast<const VectorAt*>(p + 16);
        const Vector c = *reinterpret_cast<const VectorAt*>(p + 32);
        const Vector d = *reinterpret_cast<const VectorAt*>(p + 48);
        // Takes lanes 0...7 of the first operand and lanes 0...7 of the second, joining two
        // half-filled results.
        const Index halves = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
        // picks[q] gathers every fourth value from q on out of 32 floats; the 8 wanted lanes are
        // repeated so either half holds them.
        const Index picks[4] = {
            {0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28},
            {1, 5, 9, 13, 17, 21, 25, 29, 1, 5, 9, 13, 17, 21, 25, 29},
            {2, 6, 10, 14, 18, 22, 26, 30, 2, 6, 10, 14, 18, 22, 26, 30},
            {3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31},
        };
        for (int q = 0; q < 4; ++q) {
            // a and b give tiles 0...7, c and d tiles 8...15; 64 floats are read from p.
            values[q] = QUIL_SHUFFLE(QUIL_SHUFFLE(a, b, picks[q]), QUIL_SHUFFLE(c, d, picks[q]), halves);
        }
    }
}

// The six columns of 16 tiles side by side (column q of tile t at p[tile * t + q]).
template <int Tile>
[[gnu::always_inline]] inline void tileColumns(const float* p, Vector* columns) {
    // With stride 4, columns 0...3 of each tile come from p, and columns 4 and 5 are columns 0 and
    // 1 of the next stride, read from p + 4.
    if constexpr (Tile == 4) {
        Vector shifted[4];
        regrouped<4>(p, columns);
        regrouped<4>(p + 4, shifted);
        // The other two regrouped vectors, columns 6 and 7, fall outside the 6-wide tile and are
        // dropped.
        columns[4] = shifted[0];
        columns[5] = shifted[1];
    } else {
        // With stride 2, the six columns are three stride-2 groups, each shifted 2 floats on.
        regrouped<2>(p, columns);
        regrouped<2>(p + 2, columns + 2);
        regrouped<2>(p + 4, columns + 4);
    }
}

// Transformed input tiles of one chunk (`lanes` tiles of tile row `tileRow` from tile column
// `firstTile` on): element e of input c's tiles at `transformed[(e * inputs + c) * lanes]`. Tiles past
// the picture see zeros and give zeros. `rows` holds 12 rows of rowLength(tile) floats.
template <int Tile>
[[gnu::always_inline]] inline void transformInputs(const Shape& shape, const float* input, int tileRow, int firstTile,
                                                   float* transformed, float* rows) {
    // Half the kernel, 1 or 2: the zero padding that keeps the output the input's size.
    const int pad = shape.kernel / 2;
    // Top-left input pixel of the chunk's first tile; consecutive tiles start `Tile` pixels apart
    // but read 6, so they overlap by kernel - 1 pixels.
    const int y0 = tileRow * Tile - pad;
    const int x0 = firstTile * Tile - pad;
    const int length = rowLength(Tile);
    // Columns [from, to) of a row buffer lie inside the picture; for the first chunk x0 = -pad, so
    // from = pad and each buffer starts with that many zeros, the left padding. to never falls
    // below from.
    const int from = std::max(0, -x0);
    const int to = std::max(from, std::min(length, shape.width - x0));
    // The second six row buffers receive the rows after B^T has mixed them down the columns.
    float* mixed = rows + side * length;
    // Distance between consecutive elements in `transformed`: all inputs' tiles of one element
    // come before the next element.
    const std::size_t step = std::size_t(shape.inputs) * lanes;
    for (int c = 0; c < shape.inputs; ++c) {
        const float* plane = input + std::size_t(c) * std::size_t(shape.height) * std::size_t(shape.width);
        for (int r = 0; r < side; ++r) {
            float* row = rows + r * length;
            const int y = y0 + r;
            // Rows above or below the picture are zeros, the padding at top and bottom.
            if (y < 0 || y >= shape.height) {
                std::fill_n(row, length, 0.0f);
                continue;
            }
            std::fill_n(row, from, 0.0f);
            std::memcpy(row + from, plane + std::size_t(y) * std::size_t(shape.width) + std::size_t(x0 + from),
                        std::size_t(to - from) * sizeof(float));
            std::fill(row + to, row + length, 0.0f);
        }
        // B^T down the columns of the six rows.
        for (int x = 0; x < length; x += vectorLanes) {
            // Columns x...x+15 of all six rows; the six results below are the rows of
            // inputTransform applied to them.
            Vector d[side];
            for (int r = 0; r < side; ++r) {
                d[r] = *reinterpret_cast<const VectorAt*>(rows + r * length + x);
            }
            *reinterpret_cast<VectorAt*>(mixed + x) = 4.0f * d[0] - 5.0f * d[2] + d[4];
            *reinterpret_cast<VectorAt*>(mixed + length + x) = -4.0f * (d[1] + d[2]) + d[3] + d[4];
            *reinterpret_cast<VectorAt*>(mixed + 2 * length + x) = 4.0f * (d[1] - d[2]) - d[3] + d[4];
            *reinterpret_cast<VectorAt*>(mixed + 3 * length + x) = 2.0f * (d[3] - d[1]) - d[2] + d[4];
            *reinterpret_cast<VectorAt*>(mixed + 4 * length + x) = 2.0f * (d[1] - d[3]) - d[2] + d[4];
            *reinterpret_cast<VectorAt*>(mixed + 5 * length + x) = 4.0f * d[1] - 5.0f * d[3] + d[5];
        }
        // And along each tile's row.
        for (int a = 0; a < side; ++a) {
            // Row a of the column-mixed tiles; element a * side + b is then written at out + b *
            // step.
            float* out = transformed + (std::size_t(a * side) * std::size_t(shape.inputs) + std::size_t(c)) * lanes;
            for (int first = 0; first < lanes; first += vectorLanes) {
                Vector v[side];
                // Tile t of this half starts at column (first + t) * Tile of the row buffer, so
                // v[q] holds column q of 16 tiles.
                tileColumns<Tile>(mixed + a * length + first * Tile, v);
                *reinterpret_cast<VectorAt*>(out + first) = 4.0f * v[0] - 5.0f * v[2] + v[4];
                *reinterpret_cast<VectorAt*>(out + step + first) = -4.0f * (v[1] + v[2]) + v[3] + v[4];
                *reinterpret_cast<VectorAt*>(out + 2 * step + first) = 4.0f * (v[1] - v[2]) - v[3] + v[4];
                *reinterpret_cast<VectorAt*>(out + 3 * step + first) = 2.0f * (v[3] - v[1]) - v[2] + v[4];
                *reinterpret_cast<VectorAt*>(out + 4 * step + first) = 2.0f * (v[1] - v[3]) - v[2] + v[4];
                *reinterpret_cast<VectorAt*>(out + 5 * step + first) = 4.0f * v[1] - 5.0f * v[3] + v[5];
            }
        }
    }
}

// products[(e * outputs + o) * lanes + t] = sum over inputs c of weights(e, o, c) * transformed(e, c, t):
// `Rows` outputs and `Vectors` x 16 tiles at a time held in registers.
template <int Rows, int Vectors>
[[gnu::always_inline]] inline void multiply(const Shape& shape, const float* weights, const float* transformed,
                                            float* products) {
    static_assert(outputBlock % Rows == 0 && lanes % (Vectors * vectorLanes) == 0);
    // shape.outputs is a whole number of blocks, padded with zero kernels.
    const int blocks = shape.outputs / outputBlock;
    for (int e = 0; e < elements; ++e) {
        const float* d = transformed + std::size_t(e) * std::size_t(shape.inputs) * lanes;
        for (int block = 0; block < blocks; ++block) {
            // The weights of element e and one block of 8 outputs: for each input c, 8 consecutive
            // kernels, the order the constructor wrote.
            const float* w = weights + (std::size_t(e) * std::size_t(blocks) + std::size_t(block)) *
                                           std::size_t(shape.inputs) * outputBlock;
            for (int part = 0; part < outputBlock; part += Rows) {
                for (int first = 0; first < lanes; first += Vectors * vectorLanes) {
                    // Rows x Vectors accumulators stay in registers over the whole sum over
                    // inputs: 16 vectors with AVX-512 (8 x 2), 4 with AVX2, 2 in plain code.
                    Vector sums[Rows][Vectors] = {};
                    for (int c = 0; c < shape.inputs; ++c) {
                        Vector values[Vectors];
#pragma GCC unroll 4
                        for (int v = 0; v < Vectors; ++v) {
                            values[v] = *reinterpret_cast<const VectorAt*>(d + std::size_t(c) * lanes + std::size_t(first + v * vectorLanes));
                        }
                        // One loaded input vector is reused for Rows outputs, each with one scalar
                        // weight broadcast over 16 tiles.
                        const float* kernelRow = w + std::size_t(c) * outputBlock + std::size_t(part);
#pragma GCC unroll 8
                        for (int r = 0; r < Rows; ++r) {
                            const float k = kernelRow[r];
#pragma GCC unroll 4
                            for (int v = 0; v < Vectors; ++v) {
                                sums[r][v] += k * values[v];
                            }
                        }
                    }
                    for (int r = 0; r < Rows; ++r) {
                        // Products are laid out like the transformed inputs: element, then output,
                        // then 32 tiles.
                        float* out = products + (std::size_t(e) * std::size_t(shape.outputs) +
                                                 std::size_t(block * outputBlock + part + r)) * lanes;
                        for (int v = 0; v < Vectors; ++v) {
                            *reinterpret_cast<VectorAt*>(out + first + v * vectorLanes) = sums[r][v];
                        }
                    }
                }
            }
        }
    }
}

// Writes y[j][t] (16 tiles, `Tile` outputs each) to out[Tile * t + j].
template <int Tile>
[[gnu::always_inline]] inline void interleaved(const Vector* y, float* out) {
    // low interleaves lanes 0...7 of two vectors, high lanes 8...15: out = y0[0], y1[0], y0[1],
    // y1[1], and so on.
    const Index low = {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23};
    const Index high = {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
    if constexpr (Tile == 2) {
        *reinterpret_cast<VectorAt*>(out) = QUIL_SHUFFLE(y[0], y[1], low);
        *reinterpret_cast<VectorAt*>(out + 16) = QUIL_SHUFFLE(y[0], y[1], high);
    } else {
        static_assert(Tile == 4);
        // Pairs (y0, y1) and (y2, y3) first, then the pairs of pairs.
        const Vector pairs[4] = {QUIL_SHUFFLE(y[0], y[1], low), QUIL_SHUFFLE(y[0], y[1], high),
                                 QUIL_SHUFFLE(y[2], y[3], low), QUIL_SHUFFLE(y[2], y[3], high)};
        // Interleaves pairs of floats, so out[0...3] = y0[0], y1[0], y2[0], y3[0]: each tile's 4
        // outputs land side by side.
        const Index lowPairs = {0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23};
        const Index highPairs = {8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31};
        *reinterpret_cast<VectorAt*>(out) = QUIL_SHUFFLE(pairs[0], pairs[2], lowPairs);
        *reinterpret_cast<VectorAt*>(out + 16) = QUIL_SHUFFLE(pairs[0], pairs[2], highPairs);
        *reinterpret_cast<VectorAt*>(out + 32) = QUIL_SHUFFLE(pairs[1], pairs[3], lowPairs);
        *reinterpret_cast<VectorAt*>(out + 48) = QUIL_SHUFFLE(pairs[1], pairs[3], highPairs);
    }
}

// The tiles' outputs from their products, with the bias (and the clip at zero), into the planes.
template <int Tile>
[[gnu::always_inline]] inline void transformOutputs(const Shape& shape, const float* products, const float* bias,
                                                    int tileRow, int firstTile, float* output) {
    // Distance between consecutive elements of one output's products.
    const std::size_t step = std::size_t(shape.outputs) * lanes;
    const Vector zero = {};
    for (int o = 0; o < shape.writtenOutputs; ++o) {
        float* plane = output + std::size_t(o) * std::size_t(shape.height) * std::size_t(shape.width);
        for (int first = 0; first < lanes; first += vectorLanes) {
            // Products of output o for 16 tiles; element e sits e * step further on.
            const float* p = products + std::size_t(o) * lanes + std::size_t(first);
            // Along the rows first: z[i][b] = sum_a A^T[i][a] M[a][b].
            Vector z[4][side];
            for (int b = 0; b < side; ++b) {
                // M[a][b] is element a * side + b; the six loads are column b of every row a.
                const Vector m0 = *reinterpret_cast<const VectorAt*>(p + std::size_t(0 * side + b) * step);
                const Vector m1 = *reinterpret_cast<const VectorAt*>(p + std::size_t(1 * side + b) * step);
                const Vector m2 = *reinterpret_cast<const VectorAt*>(p + std::size_t(2 * side + b) * step);
                const Vector m3 = *reinterpret_cast<const VectorAt*>(p + std::size_t(3 * side + b) * step);
                const Vector m4 = *reinterpret_cast<const VectorAt*>(p + std::size_t(4 * side + b) * step);
                const Vector m5 = *reinterpret_cast<const VectorAt*>(p + std::size_t(5 * side + b) * step);
                // Sums and differences at the points 1 and 2, shared by the rows of A^T, which
                // differ only in the powers of these points.
                const Vector plus1 = m1 + m2;
                const Vector minus1 = m1 - m2;
                const Vector plus2 = m3 + m4;
                const Vector minus2 = m3 - m4;
                z[0][b] = m0 + plus1 + plus2;
                if constexpr (Tile == 4) {
                    z[1][b] = minus1 + 2.0f * minus2;
                    z[2][b] = plus1 + 4.0f * plus2;
                    z[3][b] = minus1 + 8.0f * minus2 + m5;
                } else {
                    z[1][b] = minus1 + 2.0f * minus2 + m5;
                }
            }
            // Y = A^T M A per tile: the same combinations along the columns of z.
            Vector y[Tile][Tile];
            for (int i = 0; i < Tile; ++i) {
                const Vector plus1 = z[i][1] + z[i][2];
                const Vector minus1 = z[i][1] - z[i][2];
                const Vector plus2 = z[i][3] + z[i][4];
                const Vector minus2 = z[i][3] - z[i][4];
                // Bias broadcast to all 16 lanes; padded outputs are never reached since o stays
                // below writtenOutputs.
                const Vector b = Vector{} + bias[o];
                y[i][0] = z[i][0] + plus1 + plus2 + b;
                if constexpr (Tile == 4) {
                    y[i][1] = minus1 + 2.0f * minus2 + b;
                    y[i][2] = plus1 + 4.0f * plus2 + b;
                    y[i][3] = minus1 + 8.0f * minus2 + z[i][5] + b;
                } else {
                    y[i][1] = minus1 + 2.0f * minus2 + z[i][5] + b;
                }
                // ReLU after the bias, lane by lane.
                if (shape.relu) {
                    for (int j = 0; j < Tile; ++j) {
                        y[i][j] = y[i][j] > zero ? y[i][j] : zero;
                    }
                }
            }
            // Tiles of this group of 16 still inside the picture's width; zero or less for a group
            // wholly past the right edge, which then writes nothing. For width 100 and tile 4
            // there are 25 tiles, so the second group of the first chunk holds 9.
            const int tiles = std::min(vectorLanes, (shape.width + Tile - 1) / Tile - (firstTile + first));
            // Whole rows of 16 tiles go out as vectors, the picture's last tiles one by one.
            const bool whole = tiles == vectorLanes && (firstTile + first + vectorLanes) * Tile <= shape.width;
            // The vectors viewed as plain floats, values[i][j][t], for the one-by-one writes.
            float values[Tile][Tile][vectorLanes];
            if (!whole) {
                // y has the same layout of Tile x Tile vectors of 16 floats, so a byte copy
                // suffices.
                std::memcpy(values, y, sizeof values);
            }
            for (int i = 0; i < Tile; ++i) {
                const int row = tileRow * Tile + i;
                // The last tile row may stick out below the picture; its extra rows are dropped.
                if (row >= shape.height) {
                    break;
                }
                float* out = plane + std::size_t(row) * std::size_t(shape.width);
                if (whole) {
                    interleaved<Tile>(y[i], out + (firstTile + first) * Tile);
                    continue;
                }
                for (int t = 0; t < tiles; ++t) {
                    const int x = (firstTile + first + t) * Tile;
                    // A tile at the right edge may be cut off inside; the width bounds each pixel.
                    for (int j = 0; j < Tile && x + j < shape.width; ++j) {
                        out[x + j] = values[i][j][t];
                    }
                }
            }
        }
    }
}

template <int Rows, int Vectors, int Tile>
[[gnu::always_inline]] inline void runChunksOf(const Shape& shape, const float* weights, const float* bias,
                                               const float* input, float* output, int firstChunk, int endChunk) {
    // One scratch per call, reused by every chunk of the range: transformed inputs, products, then
    // 12 row buffers.
    std::vector<float> scratch(std::size_t(elements) * std::size_t(shape.inputs + shape.outputs) * lanes +
                               std::size_t(2 * side * rowLength(Tile)));
    float* transformed = scratch.data();
    float* products = transformed + std::size_t(elements) * std::size_t(shape.inputs) * lanes;
    float* rows = products + std::size_t(elements) * std::size_t(shape.outputs) * lanes;
    for (int chunk = firstChunk; chunk < endChunk; ++chunk) {
        // Chunks run along a tile row first: chunk 5 with 2 chunks per row is tile row 2, tiles
        // 32...63.
        const int tileRow = chunk / shape.chunksPerRow;
        const int firstTile = (chunk % shape.chunksPerRow) * lanes;
        transformInputs<Tile>(shape, input, tileRow, firstTile, transformed, rows);
        multiply<Rows, Vectors>(shape, weights, transformed, products);
        transformOutputs<Tile>(shape, products, bias, tileRow, firstTile, output);
    }
}

template <int Rows, int Vectors>
[[gnu::always_inline]] inline void runChunks(const Shape& shape, const float* weights, const float* bias,
                                             const float* input, float* output, int firstChunk, int endChunk) {
    // Tile 4 means kernel 3, tile 2 kernel 5 (tile_ = 7 - kernel).
    if (shape.tile == 4) {
        runChunksOf<Rows, Vectors, 4>(shape, weights, bias, input, output, firstChunk, endChunk);
    } else {
        runChunksOf<Rows, Vectors, 2>(shape, weights, bias, input, output, firstChunk, endChunk);
    }
}

// With every helper always inlined, this copy of them is compiled for AVX-512; run calls it only
// after processorHas has confirmed those instructions.
[[gnu::target("avx512f,avx512vl,fma")]] void runChunksAvx512(const Shape& shape, const float* weights,
                                                              const float* bias, const float* input, float* output,
                                                              int firstChunk, int endChunk) {
    runChunks<8, 2>(shape, weights, bias, input, output, firstChunk, endChunk);
}

// The AVX2 copy: 4 outputs x 1 vector of accumulators.
[[gnu::target("avx2,fma")]] void runChunksAvx2(const Shape& shape, const float* weights, const float* bias,
                                              const float* input, float* output, int firstChunk, int endChunk) {
    runChunks<4, 1>(shape, weights, bias, input, output, firstChunk, endChunk);
}

// No target attribute: built for the compiler's base instruction set, so any processor may run it.
void runChunksPlain(const Shape& shape, const float* weights, const float* bias, const float* input, float* output,
                    int firstChunk, int endChunk) {
    runChunks<2, 1>(shape, weights, bias, input, output, firstChunk, endChunk);
}

using ChunkRunner = void (*)(const Shape&, const float*, const float*, const float*, float*, int, int);

bool processorHas(WinogradConvolution::Instructions instructions) {
    // Fills the processor feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    switch (instructions) {
    case WinogradConvolution::Instructions::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
    case WinogradConvolution::Instructions::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case WinogradConvolution::Instructions::plain: return true;
    }
    // A value outside the enumeration is never available.
    return false;
}

WinogradConvolution::Instructions bestInstructions() {
    // Probed once, on first use; C++ initialises a function-local static once even when threads
    // reach it together, so every run sees the same choice.
    static const WinogradConvolution::Instructions best = [] {
        for (const auto instructions : {WinogradConvolution::Instructions::avx512, WinogradConvolution::Instructions::avx2}) {
            if (processorHas(instructions)) {
                return instructions;
            }
        }
        return WinogradConvolution::Instructions::plain;
    }();
    return best;
}

ChunkRunner chunkRunner(WinogradConvolution::Instructions instructions) {
    switch (instructions) {
    case WinogradConvolution::Instructions::avx512: return &runChunksAvx512;
    case WinogradConvolution::Instructions::avx2: return &runChunksAvx2;
    case WinogradConvolution::Instructions::plain: break;
    }
    // Any other value falls back to plain code.
    return &runChunksPlain;
}

} // namespace

bool WinogradConvolution::supports(int outputs, int inputs, int kernel) {
    // Only kernels of 3 and 5 leave a tile (4 and 2) within the 6-point transforms; both counts
    // must be positive.
    return (kernel == 3 || kernel == 5) && outputs > 0 && inputs > 0;
}

// kernels is [outputs][inputs][kernel][kernel] row-major and bias holds one value per output; both
// are read only here, bias copied into bias_ and kernels into weights_.
WinogradConvolution::WinogradConvolution(const float* kernels, const float* bias, int outputs, int inputs, int kernel,
                                         bool relu)
    : outputs_(outputs), inputs_(inputs), kernel_(kernel), tile_(side + 1 - kernel),
      blockedOutputs_((outputs + outputBlock - 1) / outputBlock * outputBlock), relu_(relu), bias_(bias, bias + outputs) {
    // Rejects a shape before any transform is solved; kernelTransform can still throw logic_error
    // when its residual check fails.
    if (!supports(outputs, inputs, kernel)) {
        throw std::invalid_argument("unsupported convolution shape");
    }
    // Padded outputs get a bias of 0.
    bias_.resize(std::size_t(blockedOutputs_), 0.0f);
    const auto g = kernelTransform(kernel, tile_);
    const int blocks = blockedOutputs_ / outputBlock;
    // Zero-filled, so the padded outputs' kernels, never written below, stay zero.
    weights_.assign(std::size_t(elements) * std::size_t(blockedOutputs_) * std::size_t(inputs), 0.0f);
    for (int o = 0; o < outputs; ++o) {
        for (int c = 0; c < inputs; ++c) {
            const float* taps = kernels + (std::size_t(o) * std::size_t(inputs) + std::size_t(c)) * std::size_t(kernel * kernel);
            // G g G^T, in double.
            double half[side][5] = {};
            // half = G g, a 6 x kernel matrix; its second dimension of 5 fits the largest kernel.
            for (int a = 0; a < side; ++a) {
                for (int kx = 0; kx < kernel; ++kx) {
                    for (int ky = 0; ky < kernel; ++ky) {
                        // g[k][a] is G[a][k], since kernelTransform returns G column by column.
                        half[a][kx] += g[std::size_t(ky)][std::size_t(a)] * taps[ky * kernel + kx];
                    }
                }
            }
            // (G g) G^T: transformed kernel element (a, b) for output o and input c.
            for (int a = 0; a < side; ++a) {
                for (int b = 0; b < side; ++b) {
                    double value = 0;
                    for (int kx = 0; kx < kernel; ++kx) {
                        value += half[a][kx] * g[std::size_t(kx)][std::size_t(b)];
                    }
                    const int e = a * side + b;
                    // Stored at block o / 8, lane o % 8, so multiply reads 8 outputs' weights for
                    // one input contiguously; o = 10, c = 3 lands in block 1, row 3, lane 2.
                    weights_[((std::size_t(e) * std::size_t(blocks) + std::size_t(o / outputBlock)) * std::size_t(inputs) +
                              std::size_t(c)) * outputBlock + std::size_t(o % outputBlock)] = float(value);
                }
            }
        }
    }
}

bool WinogradConvolution::available(Instructions instructions) { return processorHas(instructions); }

void WinogradConvolution::run(const float* input, int height, int width, float* output) const {
    run(input, height, width, output, bestInstructions());
}

void WinogradConvolution::run(const float* input, int height, int width, float* output, Instructions instructions) const {
    // Checks the processor even for an explicitly requested set, so target-specific code runs only
    // where its instructions exist.
    if (!available(instructions)) {
        throw std::invalid_argument("the processor lacks these instructions");
    }
    // An empty picture writes nothing.
    if (height <= 0 || width <= 0) {
        return;
    }
    // The blocked output count drives the arithmetic, the caller's count the writing; height 50,
    // width 100 and kernel 3 give tile 4, 13 tile rows, 25 tiles per row, 1 chunk per row and 13
    // chunks.
    Shape shape{inputs_, blockedOutputs_, height, width, kernel_, tile_, (height + tile_ - 1) / tile_, 0, relu_, outputs_};
    const int tilesPerRow = (width + tile_ - 1) / tile_;
    shape.chunksPerRow = (tilesPerRow + lanes - 1) / lanes;
    const int chunks = shape.tileRows * shape.chunksPerRow;
    const ChunkRunner runner = chunkRunner(instructions);
    // Ranges of chunks write disjoint output pixels, only read the weights and bias, and each
    // allocates its own scratch; the count handed on is at most four per OpenCV thread, no more
    // than the chunks, and at least 1.
    parallelRanges(
        cv::Range(0, chunks),
        [&](const cv::Range& range) {
            runner(shape, weights_.data(), bias_.data(), input, output, range.start, range.end);
        },
        std::max(1.0, std::min(double(chunks), 4.0 * cv::getNumThreads())));
}

namespace {

// The network's layer: its constant inputs arrive as blobs (kernels, then bias).
class WinogradConvolutionLayer : public cv::dnn::Layer {
public:
    explicit WinogradConvolutionLayer(const cv::dnn::LayerParams& params) : Layer(params) {
        // Needs exactly a 4-D float kernel blob [outputs][inputs][k][k] with square taps, a float
        // bias with one value per output, and a supported shape.
        if (blobs.size() != 2 || blobs[0].dims != 4 || blobs[0].type() != CV_32F || blobs[1].type() != CV_32F ||
            blobs[0].size[2] != blobs[0].size[3] || int(blobs[1].total()) != blobs[0].size[0] ||
            !WinogradConvolution::supports(blobs[0].size[0], blobs[0].size[1], blobs[0].size[2])) {
            CV_Error(cv::Error::StsBadArg, "WinogradConv needs a kernel of 3 x 3 or 5 x 5 and a bias");
        }
        // The convolution reads through raw pointers, so non-continuous blobs are copied first;
        // the copies only need to live through the constructor, which keeps its own weights and
        // bias.
        const cv::Mat kernels = blobs[0].isContinuous() ? blobs[0] : blobs[0].clone();
        const cv::Mat bias = blobs[1].isContinuous() ? blobs[1] : blobs[1].clone();
        // relu is off when the parameter is absent; the convolution is built here, after the
        // checks.
        convolution_.emplace(kernels.ptr<float>(), bias.ptr<float>(), kernels.size[0], kernels.size[1],
                             kernels.size[2], params.get<int>("relu", 0) != 0);
    }

    static cv::Ptr<cv::dnn::Layer> create(cv::dnn::LayerParams& params) {
        return cv::makePtr<WinogradConvolutionLayer>(params);
    }

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>&) const override {
        // One NCHW input whose channel count matches the kernels.
        if (inputs.size() != 1 || inputs[0].size() != 4 || inputs[0][1] != convolution_->inputs()) {
            CV_Error(cv::Error::StsBadSize, "WinogradConv: the input does not match the kernels");
        }
        // Same height and width as the input, thanks to the padding of kernel / 2.
        outputs.assign(1, cv::dnn::MatShape{inputs[0][0], convolution_->outputs(), inputs[0][2], inputs[0][3]});
        return false;
    }

    void forward(cv::InputArrayOfArrays inputsArray, cv::OutputArrayOfArrays outputsArray,
                 cv::OutputArrayOfArrays) override {
        std::vector<cv::Mat> inputs;
        std::vector<cv::Mat> outputs;
        inputsArray.getMatVector(inputs);
        outputsArray.getMatVector(outputs);
        const cv::Mat& input = inputs.at(0);
        cv::Mat& output = outputs.at(0);
        // run addresses planes as contiguous floats, so both blobs must be continuous CV_32F.
        CV_Assert(input.type() == CV_32F && output.type() == CV_32F && input.isContinuous() && output.isContinuous());
        // Each image of the batch is run in turn, its planes starting at ptr(n); threads split the
        // work within one image.
        for (int n = 0; n < input.size[0]; ++n) {
            convolution_->run(input.ptr<float>(n), input.size[2], input.size[3], output.ptr<float>(n));
        }
    }

private:
    std::optional<WinogradConvolution> convolution_;
};

} // namespace

void registerWinogradConvolutionLayer() {
    // Registration happens once however many callers or threads ask.
    static std::once_flag once;
    std::call_once(once, [] {
        // OpenCV names a custom node by its domain and type; without the domain when told so.
        cv::dnn::LayerFactory::registerLayer("quilconvert.WinogradConv", &WinogradConvolutionLayer::create);
        // The same layer under the bare type name.
        cv::dnn::LayerFactory::registerLayer("WinogradConv", &WinogradConvolutionLayer::create);
    });
}

} // namespace quilimage::detail
