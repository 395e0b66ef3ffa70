// Loading shared libraries at run time, shaped after the Windows loader the programs are written
// for: a process-wide list of added search directories, loading a library by its path or by its
// bare name, and looking functions up by name. Windows library names ("sqlcipher.dll") are kept
// in the programs' code and mapped to this system's file names here, in one table.
#pragma once
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace platform {

// A loaded library. Libraries are never unloaded, so a handle and every function looked up in
// it stay valid for the life of the process and may be used from any thread.
struct LibraryHandle {
  void* native = nullptr;
  friend bool operator==(const LibraryHandle&, const LibraryHandle&) = default;
};

// This system's file name for a Windows library name ("sqlcipher.dll" -> "libsqlcipher.so.0",
// compared without regard to ASCII case); a name not in the table is returned unchanged.
std::string native_library_name(const std::string& windows_name);

// Adds a directory to the process-wide list searched by load_library for bare names, after the
// directories added before it. Fails, adding nothing, for a relative path or a path that is not an
// existing directory. Directories are never removed. Safe from any thread.
Status add_library_directory(const std::filesystem::path& directory);

// Loads a library, its file name mapped by native_library_name. A name with a directory part
// (absolute or relative to the working directory) loads that file only; a bare name is looked
// for in the added directories, in the order they were added, then by the system's own search.
// The failure carries the loader's message.
Result<LibraryHandle> load_library(const std::filesystem::path& file);

// The address of the exported function `name`, or a text naming the function when it is missing.
Result<void*> find_function(LibraryHandle library, const char* name);

}  // namespace platform
