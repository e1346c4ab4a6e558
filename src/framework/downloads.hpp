// Where a page's downloads land: the name a download is saved under and the exclusive creation of
// that file in the download folder. Toolkit-free; the platform asks for the folder and hands the
// file it gets here to its web engine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "framework/types.hpp"

namespace lornavi::framework {

// The name used when a page suggests nothing usable.
inline constexpr std::string_view kFallbackDownloadName = "download";

// The page's suggested name reduced to a plain file name: only its last path component (after
// '/' or '\'), without control characters, leading dots or surrounding blanks, at most 200 bytes
// (cut at a character boundary, the extension kept); `kFallbackDownloadName` when nothing is
// left. The result never names another folder, a hidden file, "." or "..".
std::string safe_download_name(std::string_view suggested);

// The name of the `n`-th further file of the same name: "report.json" gives "report (1).json"
// for n = 1; a name without an extension gets the number at its end. n = 0 gives `name`.
std::string numbered_download_name(std::string_view name, unsigned n);

// Creates a new, empty file for `suggested` in `folder` (made when missing) and returns its
// path. The name is `safe_download_name(suggested)`, or its first numbered variant that no file
// has yet: each candidate is created exclusively (O_EXCL), so an existing file is never
// replaced, not even one that appears while the name is chosen.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested);

}  // namespace lornavi::framework
