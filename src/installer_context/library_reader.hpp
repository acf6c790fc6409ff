#pragma once

#include <string_view>

#include "common/result.hpp"
#include "installer_context/library_text.hpp"

namespace velnora {

// config.json's library as read from its text.
struct LibraryReading {
  ProductLibrary library;
  // False when the text held something that loads as no library but would be
  // lost by writing over it: a top level that is not an object, or a
  // `product_library` that is not a map of valid records. (Without the member
  // the library is simply empty.)
  bool readable = true;
};

// Reads the library straight from the text, without building a generic value
// first (a large library reads several times faster), with the generic reading's
// rules: the whole text must be one valid JSON value; in an object a repeated
// name keeps its last value, among product keys and record members alike; other
// members are ignored; a library is never partly loaded. The error is the JSON
// reader's, for text that is not one JSON value.
Result<LibraryReading> read_library(std::string_view text);

}  // namespace velnora
