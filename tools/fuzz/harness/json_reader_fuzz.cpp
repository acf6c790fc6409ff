// libFuzzer harness for the JSON reader: every input must give a value or a placed error,
// never a crash, and every value read must be written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "records/download_info.hpp"
#include "records/installed_product.hpp"
#include "records/params.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Reader errors end with " at line L column C".
bool is_placed(const std::string& message) {
  auto at = message.rfind(" at line ");
  return at != std::string::npos && message.find(" column ", at) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velnora;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto info = DownloadInfo::from_text(text);
  if (!info) require(is_placed(info.message()));

  auto value = json::parse(text);
  if (!value) {
    require(is_placed(value.message()));
    return 0;
  }
  (void)DownloadParams::from_value(*value);
  (void)ChangeInstallParams::from_value(*value);
  (void)DeleteParams::from_value(*value);
  if (auto product = InstalledProduct::from_value(*value)) {
    auto again =
        InstalledProduct::from_value(json::parse(json::write_pretty(product->to_json())).value());
    require(again.ok() && *again == *product);
  }

  for (const std::string& written : {json::write_compact(*value), json::write_pretty(*value)}) {
    auto reread = json::parse(written);
    require(reread.ok());
    require(json::write_compact(*reread) == json::write_compact(*value));
  }
  return 0;
}
