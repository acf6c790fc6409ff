#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace velnora::maker {

// A certificate authority made on the spot for a loopback server, and that server's
// certificate for 127.0.0.1 and localhost. Nothing of it is ever trusted outside the
// tests and tools that make it, and its name constraints limit the authority itself to
// those two names.
struct TestAuthority {
  std::filesystem::path ca_file;    // PEM certificate of the authority: hand it to the client
  std::filesystem::path cert_file;  // PEM server certificate signed by the authority
  std::filesystem::path key_file;   // PEM private key of the server certificate

  // Writes the three files into `folder` (created when missing).
  static Result<TestAuthority> create(const std::filesystem::path& folder);
  // Keeps the files already in `folder` while the server certificate is valid for at least
  // another day, so that what was told to trust them stays right; makes new ones otherwise.
  static Result<TestAuthority> load_or_create(const std::filesystem::path& folder);
};

}  // namespace velnora::maker
