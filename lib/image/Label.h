// Labels: the integers a volume of slices holds, one per pixel.
//
// An 8-bit pixel's label packs its colour (grey g is the colour g g g); a 16-bit grey pixel's
// label is its value. So a region of one colour, or of one 16-bit value, is the set of voxels
// with one label.
#pragma once

#include <cstddef>
#include <string>

namespace Quor
{
    // A pixel's label: its colour packed as red << 16 | green << 8 | blue. Components above 255
    // run into the neighbouring colour's bits, as the packing does.
    constexpr unsigned int PackLabel(unsigned int red, unsigned int green, unsigned int blue)
    {
        return (((red << 8) | green) << 8) | blue;
    }

    // The labels of one row of `width` pixels as a reader delivers it: `channels` samples a pixel
    // of `sampleBytes` bytes each (1, or 2 in host byte order). One 8-bit channel is grey, three
    // are RGB, a fourth (alpha) is dropped; one 16-bit channel is its value. Other layouts (two
    // channels, 16-bit colour) are thrown errors that name `fileName`, with `function` as the
    // reporting function.
    void RowLabels(const unsigned char* row, std::size_t width, unsigned int channels, unsigned int sampleBytes,
                   unsigned int* labels, const char* function, const std::string& fileName);

    // Throws the error RowLabels gives for a layout it cannot convert; returns for the others.
    void CheckLabelLayout(unsigned int channels, unsigned int sampleBytes, const char* function,
                          const std::string& fileName);
} // namespace Quor
