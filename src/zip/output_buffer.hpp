#pragma once

#include <cstddef>

namespace velnora::zip {

// A reusable output buffer for whole-entry decoding: never cleared (the decoder overwrites it) and
// backed by huge pages where the system allows, since touching fresh small pages one by one is
// costly on virtual machines.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Makes room for at least `size` bytes; the old contents are not kept. False when out of memory.
  bool reserve(std::size_t size);
  // Gives the memory back; the buffer is empty.
  void release();
  // The capacity that reserve(size) would leave.
  std::size_t capacity_after(std::size_t size) const;
  std::size_t capacity() const { return capacity_; }
  unsigned char* data() { return data_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace velnora::zip
