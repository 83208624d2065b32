#pragma once
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velmora::files {

// "<name>.tmp" beside the target.
std::filesystem::path tmp_path(const std::filesystem::path& target);

// Whole-file replacement: a crash leaves either the old or the new content, never a mixture.
std::error_code write_atomic(const std::filesystem::path& target, std::string_view content);

// Removes the temporary sibling, then the target; not-found is not an error.
std::error_code remove_with_tmp(const std::filesystem::path& target);

// Reads a whole file; not-found comes back as std::errc::no_such_file_or_directory.
std::error_code read_all(const std::filesystem::path& path, std::string& out);

}  // namespace velmora::files
