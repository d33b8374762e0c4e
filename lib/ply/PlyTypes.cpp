/*
 * Maps C++ scalars to PLY type ids through one explicit specialization per type. The primary
 * template has no definition, so any other scalar fails to link, while unsigned int links and
 * throws when called.
 */
#include "lib/ply/PlyTypes.h"

#include "lib/core/Messages.h"
#include "lib/ply/PlyFile.h"

namespace PLY
{
    template <>
    int Type<char>()
    {
        return Quor::PLY_CHAR;
    }
    template <>
    int Type<unsigned char>()
    {
        return Quor::PLY_UCHAR;
    }
    template <>
    int Type<int>()
    {
        return Quor::PLY_INT;
    }
    template <>
    int Type<unsigned int>()
    {
        QUOR_ERROR("PLY::Type", "Unrecognized type");
    }
    template <>
    int Type<float>()
    {
        return Quor::PLY_FLOAT;
    }
    template <>
    int Type<double>()
    {
        return Quor::PLY_DOUBLE;
    }
} // namespace PLY
