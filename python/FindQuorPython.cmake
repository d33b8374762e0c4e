# Finds what the Python module needs: the interpreter with its headers, and pybind11's CMake
# package (Debian's pybind11-dev). Sets QUOR_PYTHON_AVAILABLE.
#
# The interpreter defaults to the system one, /usr/bin/python3, because Debian's pybind11, numpy
# and pytest belong to it; an interpreter found earlier on PATH (a pyenv or venv build) would
# give a module that those packages cannot load. -DPython3_EXECUTABLE=<path> chooses another.
set(QUOR_PYTHON_AVAILABLE OFF)
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter the module is built for")
endif()
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(Python3_FOUND)
  find_package(pybind11 CONFIG QUIET)
  if(pybind11_FOUND)
    set(QUOR_PYTHON_AVAILABLE ON)
  endif()
endif()
# A module built with a sanitizer cannot be loaded by an interpreter built without one.
if(QUOR_SANITIZE OR QUOR_TSAN OR QUOR_FUZZ)
  set(QUOR_PYTHON_AVAILABLE OFF)
endif()
