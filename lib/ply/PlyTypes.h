// The PLY type ids of C++ scalars, shared by the mesh reader and the vertex factories.
#pragma once

namespace PLY
{
    // The PLY type id (PlyFile.h) of a C++ scalar: char, unsigned char, int, float and double have
    // one; unsigned int is a thrown error, since the vertex factories give it no PLY type.
    template <typename Scalar>
    int Type();
    template <>
    int Type<char>();
    template <>
    int Type<unsigned char>();
    template <>
    int Type<int>();
    template <>
    int Type<unsigned int>();
    template <>
    int Type<float>();
    template <>
    int Type<double>();
} // namespace PLY
