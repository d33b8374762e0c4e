/*
 * Turns planes of a 3D float grid into RGB pixels and lays several of them out on one labelled
 * sheet. SlicePicture copies the plane into a flat array, marks the zero contour in a second array
 * of the same layout, and only then paints, because a mark can fall on a neighbour that the scan
 * has not reached yet. MontagePicture calls it once per index and pastes each result under a text
 * label. Indices are used as given, so the caller keeps them inside the grid.
 */
#include "gridtool/SlicePicture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Quor
{
    namespace
    {
        // Zero maps to White, full scale to Inside or Outside; the infinity, NaN and contour
        // colours lie off both ramps, so they cannot be mistaken for a distance.
        const unsigned char White[3] = {247, 247, 247};
        const unsigned char Inside[3] = {33, 102, 172};
        const unsigned char Outside[3] = {178, 24, 43};
        const unsigned char InfinityColour[3] = {255, 200, 0};
        const unsigned char NaNColour[3] = {255, 0, 255};
        const unsigned char Contour[3] = {0, 0, 0};
        const unsigned char Background[3] = {48, 48, 48};
        const unsigned char LabelColour[3] = {255, 255, 255};

        // The picture's width and height for a slice across `axis`, in voxels, and the voxel
        // shown at picture column u and row v (row 0 is the top).
        void SliceSize(const RegularGrid<float, 3>& grid, unsigned int axis, unsigned int& w, unsigned int& h)
        {
            // The two remaining axes keep their order: a slice across y of a 10 x 20 x 30 grid is
            // 10 wide and 30 high.
            w = axis == 0 ? grid.res[1] : grid.res[0];
            h = axis == 2 ? grid.res[1] : grid.res[2];
        }

        float SliceSample(const RegularGrid<float, 3>& grid, unsigned int axis, unsigned int index, unsigned int u,
                          unsigned int v, unsigned int h)
        {
            // Rows count downwards but the grid coordinate upwards: with h = 10, row 0 reads
            // coordinate 9 and row 9 reads 0.
            const unsigned int up = h - 1 - v;
            if (axis == 0) return grid(index, u, up);
            if (axis == 1) return grid(u, index, up);
            return grid(u, up, index);
        }

        void MapColour(float value, double scale, unsigned char rgb[3])
        {
            // This must come first: std::min(1.0, NaN) gives 1.0, so a NaN would otherwise be
            // painted full red.
            if (std::isnan(value))
            {
                std::copy(NaNColour, NaNColour + 3, rgb);
                return;
            }
            // Otherwise infinity would saturate at t = 1 and look like the largest finite
            // distance.
            if (std::isinf(value))
            {
                std::copy(InfinityColour, InfinityColour + 3, rgb);
                return;
            }
            // The test on scale avoids 0 / 0 in a grid whose finite samples are all 0. For value
            // -2 and scale 8, t is 0.25 and the red channel is 247 + 0.25 * (33 - 247) = 193.5,
            // rounded to 194.
            const double t = scale > 0 ? std::min(1.0, std::fabs(value) / scale) : 0.0;
            const unsigned char* hue = value < 0 ? Inside : Outside;
            for (int c = 0; c < 3; c++)
                rgb[c] = static_cast<unsigned char>(std::lround(White[c] + t * (hue[c] - White[c])));
        }

        // 5 x 7 glyphs, one byte per row, bit 4 the leftmost column.
        const unsigned char* Glyph(char c)
        {
            static const unsigned char digits[10][7] = {
                {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
                {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
                {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
                {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
                {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
            static const unsigned char x[7] = {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11};
            static const unsigned char y[7] = {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E};
            static const unsigned char z[7] = {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F};
            static const unsigned char equals[7] = {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00};
            if (c >= '0' && c <= '9') return digits[c - '0'];
            if (c == 'x') return x;
            if (c == 'y') return y;
            if (c == 'z') return z;
            // Any other character becomes an equals sign, so a new label character needs its own
            // glyph above.
            return equals;
        }

        // Draws text with its top-left corner at (x0, y0), clipped to the picture and to x < right.
        void DrawText(RGBImage& image, unsigned int x0, unsigned int y0, unsigned int right, const std::string& text)
        {
            for (std::size_t i = 0; i < text.size(); i++)
            {
                const unsigned char* rows = Glyph(text[i]);
                for (unsigned int r = 0; r < 7; r++)
                    for (unsigned int c = 0; c < 5; c++)
                    {
                        // Six columns per character leave one blank column between the five-wide
                        // glyphs.
                        const std::uint64_t x = x0 + i * 6 + c, y = y0 + r;
                        if ((rows[r] >> (4 - c)) & 1 && x < right && x < image.width && y < image.height)
                            image.set(static_cast<unsigned int>(x), static_cast<unsigned int>(y), LabelColour);
                    }
            }
        }

        // Copies `tile` into `image` with its top-left corner at (x0, y0).
        void Paste(RGBImage& image, const RGBImage& tile, unsigned int x0, unsigned int y0)
        {
            // Nothing is clipped here, unlike in DrawText: the tile must fit, which
            // MontagePicture's size computation ensures.
            for (unsigned int y = 0; y < tile.height; y++)
                std::copy(tile.pixels.begin() + static_cast<std::ptrdiff_t>(y) * tile.width * 3,
                          tile.pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * tile.width * 3,
                          image.at(x0, y0 + y));
        }
    } // namespace

    RGBImage SlicePicture(const RegularGrid<float, 3>& grid, unsigned int axis, unsigned int index, double scale,
                          unsigned int zoom)
    {
        unsigned int w = 0, h = 0;
        SliceSize(grid, axis, w, h);
        std::vector<float> values(static_cast<std::size_t>(w) * h);
        for (unsigned int v = 0; v < h; v++)
            for (unsigned int u = 0; u < w; u++)
                values[static_cast<std::size_t>(v) * w + u] = SliceSample(grid, axis, index, u, v, h);

        std::vector<unsigned char> contour(values.size(), 0);
        for (unsigned int v = 0; v < h; v++)
            for (unsigned int u = 0; u < w; u++)
            {
                const std::size_t i = static_cast<std::size_t>(v) * w + u;
                // NaN and infinity both fail this comparison.
                if (std::fabs(values[i]) < 0.5f) contour[i] = 1;
                // Sign flips to the right and downwards mark the member nearer zero.
                const std::size_t neighbours[2] = {u + 1 < w ? i + 1 : i, v + 1 < h ? i + w : i};
                // On the right or bottom edge a sample stands in for its missing neighbour and is
                // skipped. Looking only right and down still meets each adjacent pair once.
                for (std::size_t j : neighbours)
                {
                    if (j == i || !std::isfinite(values[i]) || !std::isfinite(values[j])) continue;
                    // Catches steep steps that the half-voxel test misses: between -3 and 1 the 1
                    // is marked, and on a tie such as -2 and 2 the left or upper sample. Exact
                    // zeros are already marked.
                    if ((values[i] < 0) != (values[j] < 0) && values[i] != 0 && values[j] != 0)
                        contour[std::fabs(values[i]) <= std::fabs(values[j]) ? i : j] = 1;
                }
            }

        RGBImage picture(w * zoom, h * zoom, Background);
        for (unsigned int v = 0; v < h; v++)
            for (unsigned int u = 0; u < w; u++)
            {
                const std::size_t i = static_cast<std::size_t>(v) * w + u;
                unsigned char rgb[3];
                if (contour[i])
                    std::copy(Contour, Contour + 3, rgb);
                else
                    MapColour(values[i], scale, rgb);
                for (unsigned int dy = 0; dy < zoom; dy++)
                    for (unsigned int dx = 0; dx < zoom; dx++) picture.set(u * zoom + dx, v * zoom + dy, rgb);
            }
        return picture;
    }

    // The centre of part i is (2i + 1) * size / (2 * count), rounded down: size 10 and count 4
    // give 1, 3, 6 and 8. The numerator's factor stays below 2 * count, so the last index is below
    // size. A count above size repeats indices.
    std::vector<unsigned int> EvenlySpacedIndices(unsigned int size, unsigned int count)
    {
        std::vector<unsigned int> indices;
        for (unsigned int i = 0; i < count; i++)
            indices.push_back(static_cast<unsigned int>((2 * static_cast<std::uint64_t>(i) + 1) * size / (2 * count)));
        return indices;
    }

    RGBImage MontagePicture(const RegularGrid<float, 3>& grid, unsigned int axis,
                            const std::vector<unsigned int>& indices, unsigned int columns, double scale,
                            unsigned int zoom)
    {
        unsigned int w = 0, h = 0;
        SliceSize(grid, axis, w, h);
        w *= zoom;
        h *= zoom;
        const unsigned int count = static_cast<unsigned int>(indices.size());
        // Needs at least one index and one column, since columns divides next. The cap keeps a
        // short list from leaving empty cells.
        columns = std::min(columns, count);
        // Rounds up: 7 slices in 3 columns take 3 rows.
        const unsigned int rows = (count + columns - 1) / columns;
        const std::uint64_t width = static_cast<std::uint64_t>(columns) * w + (columns + 1) * MontageGap;
        const std::uint64_t height = static_cast<std::uint64_t>(rows) * (MontageLabel + h) + (rows + 1) * MontageGap;
        // The sizes are summed in 64 bits so that this test sees the true values before they are
        // narrowed.
        if (width > 0x7fffffffu || height > 0x7fffffffu) throw std::bad_alloc();
        RGBImage montage(static_cast<unsigned int>(width), static_cast<unsigned int>(height), Background);
        const char letter = "xyz"[axis];
        for (unsigned int n = 0; n < count; n++)
        {
            // With 3 columns and 100 x 50 tiles, slice 4 sits in column 1 of row 1, at x0 = 4 +
            // 104 = 108 and y0 = 4 + 65 = 69.
            const unsigned int x0 = MontageGap + (n % columns) * (w + MontageGap);
            const unsigned int y0 = MontageGap + (n / columns) * (MontageLabel + h + MontageGap);
            DrawText(montage, x0 + 1, y0 + 2, x0 + w, std::string(1, letter) + "=" + std::to_string(indices[n]));
            Paste(montage, SlicePicture(grid, axis, indices[n], scale, zoom), x0, y0 + MontageLabel);
        }
        return montage;
    }
} // namespace Quor
