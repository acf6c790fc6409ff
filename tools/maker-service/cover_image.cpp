#include "cover_image.hpp"

// libjpeg's header needs the standard types declared first.
#include <cstdio>
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <vector>

namespace velnora::maker {

Result<std::string> make_cover_jpeg(const std::string& tag, std::uint32_t seed) {
  constexpr int kSide = 480;
  // The tag chips' colours, darkened for a background.
  double base[3] = {0.35, 0.35, 0.4};
  if (tag == "sdk") base[0] = 0.2, base[1] = 0.45, base[2] = 0.7;
  if (tag == "plugin") base[0] = 0.55, base[1] = 0.25, base[2] = 0.6;
  if (tag == "booster") base[0] = 0.7, base[1] = 0.45, base[2] = 0.15;
  const double rings = 6 + seed % 9;
  const double cx = kSide * (0.3 + 0.4 * ((seed >> 4) % 7) / 6.0);
  const double cy = kSide * (0.3 + 0.4 * ((seed >> 8) % 5) / 4.0);

  std::vector<unsigned char> row(kSide * 3);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  // libjpeg ends the process on an error by default; nothing here can fail that way except
  // running out of memory.
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&info, &out, &out_size);
  info.image_width = kSide;
  info.image_height = kSide;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double d = std::hypot(x - cx, y - cy) / kSide;
      const double ring = 0.5 + 0.5 * std::cos(d * rings * 2 * M_PI);
      const double light = 0.35 + 0.5 * (1.0 - static_cast<double>(y) / kSide) + 0.25 * ring;
      for (int c = 0; c < 3; ++c) {
        const double v = std::min(1.0, base[c] * light + 0.08 * ring);
        row[x * 3 + c] = static_cast<unsigned char>(v * 255);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  if (!out) return make_error("cannot encode the cover image");
  std::string jpeg(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return jpeg;
}

}  // namespace velnora::maker
