#include "lib/meshfile/MeshFile.h"

#include <cctype>

#include "lib/core/Messages.h"
#include "lib/meshfile/FileBytes.h"
#include "lib/meshfile/FilePlace.h"
#include "lib/meshfile/ObjFile.h"
#include "lib/meshfile/OffFile.h"
#include "lib/meshfile/StlFile.h"
#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"

namespace Quor
{
    std::string MeshFileExtension(const std::string& path)
    {
        const std::size_t slash = path.find_last_of('/');
        const std::size_t dot = path.find_last_of('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
        std::string extension = path.substr(dot);
        for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
        return extension;
    }

    TriangleMesh ReadMeshFile(const std::string& path)
    {
        const std::string extension = MeshFileExtension(path);
        TriangleMesh mesh;
        // Any name that is not one of the other formats' is read as PLY, as every mesh was before
        // there were others: the PLY reader then says what is wrong with it.
        if (extension != ".obj" && extension != ".stl" && extension != ".off")
        {
            int format = 0;
            try
            {
                PLY::ReadTriangles(path, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE),
                                   mesh.vertices, mesh.triangles, format);
            }
            catch (const Exception& e)
            {
                // The PLY reader names the file only when it cannot open it; the other formats'
                // messages end with the file, and so do these.
                const std::string message = e.what();
                if (message.find(path) != std::string::npos) throw;
                throw Exception::Text(message + FilePlace("PLY", path));
            }
        }
        else if (extension == ".obj")
            mesh = ParseObj(ReadFileBytes(path).view(), path);
        else if (extension == ".stl")
            mesh = ParseStl(ReadFileBytes(path).view(), path);
        else
            mesh = ParseOff(ReadFileBytes(path).view(), path);
        return mesh;
    }
} // namespace Quor
