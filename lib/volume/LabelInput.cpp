/*
 * Turns a path and a label choice into a label grid with a target value, a voxel spacing and a
 * grid-to-world transform. The kind of input is decided by the file's first bytes, then by its
 * name; what is neither a TIFF nor another volume file is read as a list of slice names. Stacked
 * slices keep their labels and the choice becomes the target, while a volume's voxels are
 * rewritten: to 0 and 1 for one chosen value, or to labels made from their own bits for every
 * label at once. ReadSliceListInput makes the same decision but returns the names and an empty
 * grid.
 */
#include "lib/volume/LabelInput.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <variant>

#include "lib/core/CmdLineParser.h"
#include "lib/core/Messages.h"
#include "lib/core/PhysicalMemory.h"
#include "lib/image/Label.h"
#include "lib/image/SliceStack.h"
#include "lib/image/TIFFStack.h"
#include "lib/volume/ReadVolume.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::ReadLabelInput";

        // Whether the name ends with `suffix`, letters compared without case.
        bool EndsWith(const std::string& name, const std::string& suffix)
        {
            // Without this test a short name would put the start iterator below before the name's
            // first character.
            if (name.size() < suffix.size()) return false;
            // Only the name's letters are lowered, so the suffix must be passed in lower case:
            // "SCAN.NII.GZ" ends with ".nii.gz".
            return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        }

        // Index-to-world transform with the origin at 0: spacing {0.5, 0.5, 2} takes index (2, 0,
        // 3) to (1, 0, 6).
        XForm<double, 4> Diagonal(const std::array<double, 3>& spacing)
        {
            XForm<double, 4> out = XForm<double, 4>::Identity();
            for (int a = 0; a < 3; a++) out(a, a) = spacing[a];
            return out;
        }

        // The label as a value of the voxel type T, the whole word read.
        template <typename T>
        T LabelValue(const std::string& word, const char* typeName)
        {
            const char* begin = word.data();
            const char* end = word.data() + word.size();
            if constexpr (std::is_integral_v<T>)
            {
                // Read as the widest integer of its sign, then held against the type's range.
                bool inRange = true;
                T value{};
                std::from_chars_result read;
                // The sign picks the parse, so that -1 for an unsigned voxel type is read as a
                // number and reported as out of range, not as something other than an integer.
                if (!word.empty() && word[0] == '-')
                {
                    long long wide = 0;
                    read = std::from_chars(begin, end, wide);
                    // For signed 8-bit voxels -128 passes and -129 does not. The cast after this
                    // may change the value, but it is returned only when the range test held.
                    inRange = std::is_signed_v<T> && wide >= static_cast<long long>(std::numeric_limits<T>::min());
                    value = static_cast<T>(wide);
                }
                else
                {
                    unsigned long long wide = 0;
                    read = std::from_chars(begin, end, wide);
                    inRange = wide <= static_cast<unsigned long long>(std::numeric_limits<T>::max());
                    value = static_cast<T>(wide);
                }
                // A number too big for the voxel type gets the same error code that from_chars
                // gives for one too big for 64 bits, so both share one message. With 8-bit voxels
                // "300" is out of range, while "300x" stops before the end and is reported as no
                // integer.
                if (read.ec == std::errc() && read.ptr == end && !inRange) read.ec = std::errc::result_out_of_range;
                if (read.ec == std::errc::result_out_of_range && read.ptr == end)
                    QUOR_ERROR(Function, "Label ", word, " is out of the range of the volume's voxel type ", typeName);
                if (read.ec != std::errc() || read.ptr != end)
                    QUOR_ERROR(Function, "Label is not an integer: ", word, " (the volume's voxels are ", typeName,
                               ")");
                return value;
            }
            else
            {
                char* stop = nullptr;
                const double value = std::strtod(begin, &stop);
                // strtod accepts "inf" and "nan" and returns infinity on overflow, hence the
                // finite test. The empty word is tested by itself because there stop equals end.
                if (word.empty() || stop != end || !std::isfinite(value))
                    QUOR_ERROR(Function, "Label is not a finite number: ", word, " (the volume's voxels are ", typeName,
                               ")");
                // The round trip refuses a label that no voxel could equal: for float voxels 0.5
                // passes, but 0.1 changes when rounded to float.
                if (static_cast<double>(static_cast<T>(value)) != value)
                    QUOR_ERROR(Function, "Label ", word, " is not a value of the volume's voxel type ", typeName);
                return static_cast<T>(value);
            }
        }

        // A voxel value of a volume as a label of its own for every label at once, in the
        // unsigned type of its own width: the same bits for the same value and 0 only for 0
        // (-0.0 is 0).
        template <typename T>
        auto OwnLabel(T value)
        {
            using Label = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
            // Zero is compared by value because -0.0f has its sign bit set and would otherwise
            // become 2147483648; 1.0f becomes 1065353216. Integers pass through the unsigned type
            // of their own width to avoid sign extension, so a signed 8-bit -1 becomes 255.
            if constexpr (std::is_same_v<T, float>)
                return value == 0 ? Label(0) : Label(std::bit_cast<std::uint32_t>(value));
            else if constexpr (std::is_same_v<T, double>)
                return value == 0 ? Label(0) : std::bit_cast<std::uint64_t>(value);
            else
                return static_cast<Label>(static_cast<std::make_unsigned_t<T>>(value));
        }

        // Unless multilabel is set, exactly one of colour and label must be present, as both are
        // dereferenced untested; the two public readers check this first. With multilabel the
        // target keeps its default.
        LabelInput FromSlices(RegularGrid<unsigned int, 3> labels, const LabelChoice& choice)
        {
            LabelInput input;
            input.labels = std::move(labels);
            if (choice.multilabel)
                ;
            else if (choice.colour)
                input.target = PackLabel((*choice.colour)[0], (*choice.colour)[1], (*choice.colour)[2]);
            else
            {
                unsigned int value = 0;
                const std::string& word = *choice.label;
                // For an unsigned value from_chars takes no sign and no leading blank, so "-1" and
                // " 7" fail at once; "7a" fails because reading stops before the end.
                const auto [at, error] = std::from_chars(word.data(), word.data() + word.size(), value);
                if (error != std::errc() || at != word.data() + word.size())
                    QUOR_ERROR(Function, "Label of image slices must be a whole number from 0 to ",
                               std::numeric_limits<unsigned int>::max(), ": ", word);
                input.target = value;
            }
            input.spacing = choice.spacing.value_or(std::array<double, 3>{1, 1, 1});
            input.gridToWorld = Diagonal(input.spacing);
            return input;
        }

        // Takes the volume by value, since it empties the voxel grid and may flip the transform in
        // place.
        LabelInput FromVolume(Volume volume, const std::string& path, const LabelChoice& choice,
                              std::uint64_t peakBytesPerVoxel)
        {
            if (!choice.label && !choice.multilabel)
                QUOR_ERROR(Function,
                           "A volume file takes --label <value> (--id selects a colour of image slices): ", path);
            LabelInput input;
            const std::array<unsigned int, 3> res = volume.res();
            // Every label at once keeps a 64-bit volume's values whole.
            const bool wide = choice.multilabel && VoxelTypeBytes(volume.type()) == 8;
            // Voxels and labels exist side by side during the conversion, so the need is their
            // sum, or the figure passed in where that is larger. A 2-byte voxel takes 2 + 4 = 6
            // bytes; an 8-byte voxel with every label kept takes 8 + 8 = 16.
            const std::uint64_t perVoxel =
                std::max<std::uint64_t>(peakBytesPerVoxel, VoxelTypeBytes(volume.type()) + (wide ? 8 : 4));
            RequireFitsInMemory(GridBytes(res[0], res[1], res[2], perVoxel), VolumeJob(res[0], res[1], res[2]));
            try
            {
                if (wide)
                    input.wideLabels.resize(res);
                else
                    input.labels.resize(res);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR(Function, "Cannot allocate the labels of ", VolumeJob(res[0], res[1], res[2]));
            }
            const char* typeName = VoxelTypeName(volume.type());
            std::visit(
                [&](auto& grid)
                {
                    using T = std::remove_cv_t<std::remove_pointer_t<decltype(grid.samples())>>;
                    const T* in = grid.samples();
                    // Signed, because early OpenMP versions accept only signed loop counters.
                    const std::int64_t count = static_cast<std::int64_t>(grid.sampleCount());
                    if (choice.multilabel)
                    {
                        auto* out = [&]
                        {
                            // Must agree with `wide`: multilabel is set in this branch, so an
                            // 8-byte voxel type means that wideLabels was the grid resized. The
                            // test is made at compile time because the lambda can deduce only one
                            // return type.
                            if constexpr (sizeof(T) == 8)
                                return input.wideLabels.samples();
                            else
                                return input.labels.samples();
                        }();
#pragma omp parallel for schedule(static)
                        for (std::int64_t i = 0; i < count; i++) out[i] = OwnLabel(in[i]);
                    }
                    else
                    {
                        // Parsed before the parallel loop, as an exception may not leave an OpenMP
                        // region. With label 5 the samples 3, 5, 5 become 0, 1, 1.
                        const T value = LabelValue<T>(*choice.label, typeName);
                        unsigned int* out = input.labels.samples();
#pragma omp parallel for schedule(static)
                        for (std::int64_t i = 0; i < count; i++) out[i] = in[i] == value ? 1u : 0u;
                    }
                    // Drops the voxels once the labels exist, so that both are not held longer
                    // than needed; `in` must not be used after this.
                    grid = std::remove_reference_t<decltype(grid)>();
                },
                volume.voxels);
            // The grid now holds only 0 and 1 for a single label, so the target is 1 whatever
            // value was chosen, even 0.
            input.target = choice.multilabel ? 0 : 1;
            // Grid files hold world positions in LPS, as ITK, 3D Slicer and the NRRD and NIfTI
            // writers take them: RAS negates x and y.
            if (volume.frame == "RAS")
                for (int r = 0; r < 2; r++)
                    for (int c = 0; c < 4; c++) volume.indexToWorld(r, c) = -volume.indexToWorld(r, c);

            if (choice.spacing)
            {
                // The header's axes, each scaled to the given length.
                input.spacing = *choice.spacing;
                // Copied whole to keep the origin in the last column; the loop replaces only the
                // three axis columns.
                input.gridToWorld = volume.indexToWorld;
                for (int a = 0; a < 3; a++)
                {
                    const double length = volume.spacing[a];
                    // Dividing by the header's length leaves the direction: axis (0, 0, 2) of
                    // length 2 with spacing 3 becomes (0, 0, 3). A zero, infinite or NaN length
                    // gives no usable direction, so the axis falls back to the world axis of the
                    // same index.
                    for (int r = 0; r < 3; r++)
                        input.gridToWorld(r, a) = length > 0 && std::isfinite(length)
                                                      ? volume.indexToWorld(r, a) / length * input.spacing[a]
                                                      : (r == a ? input.spacing[a] : 0.0);
                }
            }
            else
            {
                // Tested only when the header's spacing is used; with a given spacing a shear is
                // accepted and stays in gridToWorld.
                if (!HasOrthogonalAxes(volume.indexToWorld))
                    QUOR_ERROR(Function, "The voxel axes of ", path,
                               " are not orthogonal (a sheared transform): give --spacing <sx> <sy> <sz> to measure "
                               "with that spacing");
                input.spacing = volume.spacing;
                input.gridToWorld = volume.indexToWorld;
            }
            return input;
        }
    } // namespace

    LabelInput ReadLabelInput(const std::string& path, const LabelChoice& choice, std::uint64_t peakBytesPerVoxel,
                              Report& report)
    {
        if (choice.multilabel && (choice.colour || choice.label))
            QUOR_ERROR(Function, "--multilabel measures every label: give neither --id nor --label with it");
        // Equal means both or neither, so looking at colour alone is enough to word the message.
        if (!choice.multilabel && choice.colour.has_value() == choice.label.has_value())
            QUOR_ERROR(Function, "Give the target as --id <red> <green> <blue> or as --label <value>, not ",
                       choice.colour ? "both" : "neither");
        VolumeFormat format = DetectVolumeFormat(path);
        // A damaged volume file is read by the reader its name asks for, which says what is wrong,
        // instead of as a list of slice names.
        if (format == VolumeFormat::None)
        {
            // NRRD names also map to NIfTI: from here on the value matters only as being neither
            // None nor TIFF, because ReadVolume gets the path and not the format.
            if (EndsWith(path, ".tif") || EndsWith(path, ".tiff"))
                format = VolumeFormat::TIFF;
            else if (EndsWith(path, ".nii") || EndsWith(path, ".nii.gz") || EndsWith(path, ".nrrd") ||
                     EndsWith(path, ".nhdr"))
                format = VolumeFormat::NIfTI;
        }
        // TIFF must be handled before the general volume case: its pages are stacked as image
        // slices and may be selected by colour, which FromVolume refuses.
        if (format == VolumeFormat::TIFF) return FromSlices(StackTIFFPages(path, report, peakBytesPerVoxel), choice);
        if (format != VolumeFormat::None) return FromVolume(ReadVolume(path, report), path, choice, peakBytesPerVoxel);
        return FromSlices(StackSlices(ReadLines(path), report, peakBytesPerVoxel), choice);
    }

    // Returns nothing for a path that ReadLabelInput would not read as a slice list, which the
    // caller can then pass to that function.
    std::optional<SliceListInput> ReadSliceListInput(const std::string& path, const LabelChoice& choice)
    {
        if (choice.colour.has_value() == choice.label.has_value())
            QUOR_ERROR(Function, "Give the target as --id <red> <green> <blue> or as --label <value>, not ",
                       choice.colour ? "both" : "neither");
        // What ReadLabelInput reads as a volume file: by its first bytes, or by a volume file's name.
        if (DetectVolumeFormat(path) != VolumeFormat::None) return std::nullopt;
        // Keep these suffixes equal to those in ReadLabelInput, or the two functions would treat
        // the same path differently.
        for (const char* suffix : {".tif", ".tiff", ".nii", ".nii.gz", ".nrrd", ".nhdr"})
            if (EndsWith(path, suffix)) return std::nullopt;
        SliceListInput list;
        list.names = ReadLines(path);
        // No slice is loaded here; the empty grid lets FromSlices fill in just the target, spacing
        // and transform.
        list.input = FromSlices(RegularGrid<unsigned int, 3>(), choice);
        return list;
    }
} // namespace Quor
