#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "installer_context/config_location.hpp"
#include "installer_context/library_text.hpp"
#include "records/installed_product.hpp"

namespace velnora {

// The mirror of config.json: the product library, keyed by product key.
//
// Every failing operation here but save() is a stop: it ends the calling task
// (the caller passes the error up unchanged and the command answers its text).
// Messages: "Failed to get executable path", "Failed to get parent directory",
// "Failed to create config file!", "Failed to write default config to file!",
// "Failed to open config file", "Failed to parse JSON from file",
// "Failed to open config file for writing", "Failed to write updated config to
// file", each but the second followed by ": " and the failed operation's error.
struct Settings {
  ProductLibrary product_library;

  // Loads config.json, or creates it with {"product_library":{}} (22 bytes) when
  // it cannot be inspected. Temporary files that a killed write of this program
  // left beside it are removed first. A config.json that, links followed, is not
  // a regular file stops at once: "config.json is not a regular file: <path>".
  static Result<Settings> load_or_create(const ConfigLocation& location = {});
  // Reads the library from config.json. A library that cannot be read (not a
  // map, or any one entry invalid) loads empty; it is never partly loaded.
  // Both loads read a change that was cut off within config.json itself (see
  // in_place_write.hpp) as the old library or the new one, and, where they hold
  // the lock and may write the file, finish or undo it there.
  static Result<Settings> load(const ConfigLocation& location = {});
  // Writes `settings` in the indented form to the open file `fd`.
  static Status save(int fd, const Settings& settings);

  // Changes, each made through the file: read config.json anew, change that,
  // write it back (to a temporary file, flushed to disk, then renamed over
  // config.json; where its folder takes no new file or config.json has more than
  // one hard link, within config.json itself, so that a kill at any moment leaves
  // the old library or the new one: in_place_write.hpp) and reload this record
  // from it. A change cut off earlier that cannot be finished or undone stops the
  // next change. The file stays in the indented form afterwards, whether or not
  // the key was there. Before the first write over a library that could not be
  // read, that file is kept aside as "config.json.unreadable-<UTC time>". Called
  // only under the context's lock; each also holds the lock of every process on
  // the file (ConfigLock) from the read to the reload ("Failed to lock config
  // file: <reason>" when it cannot; see ConfigLock::is_lock_failure). When
  // config.json is a symbolic link, the file it links to is the one replaced; the
  // lock file stays beside the link.
  Status set_install_path(const std::string& product_key, const std::string& new_install_path,
                          const ConfigLocation& location = {});
  Status remove_product(const std::string& product_key, const ConfigLocation& location = {});
  // Inserts or replaces the whole entry under `product_key`. Parts of the paths
  // that are not valid UTF-8 become U+FFFD.
  Status add_product(const std::string& product_key, const std::string& product_name,
                     const std::filesystem::path& install_path,
                     const std::filesystem::path& image_path, const std::string& tag,
                     const std::string& size, const std::string& specs,
                     const std::string& description, const std::string& release_date,
                     const ConfigLocation& location = {});

  // The library alone as compact JSON, the answer of get_library.
  std::string library_json() const { return library_compact(product_library); }
};

}  // namespace velnora
