// Zip archives for fixtures (a class path's archives, archives holding binaries), written with
// the library the check reads them with. A test that includes this links libzip.
#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Writes a zip archive at `path` holding `entries` (name, content), replacing any file there.
// Throws std::runtime_error when the library refuses.
inline void writeZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* const z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (z == nullptr) {
        throw std::runtime_error("cannot create the archive " + path);
    }
    for (const auto& e : entries) {
        // The archive reads the buffers when it is closed: they live in `entries` until then.
        zip_source_t* const src = zip_source_buffer(z, e.second.data(), e.second.size(), 0);
        if (src == nullptr || zip_file_add(z, e.first.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            throw std::runtime_error("cannot add " + e.first + " to " + path);
        }
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        throw std::runtime_error("cannot write the archive " + path);
    }
}

} // namespace testsupport
