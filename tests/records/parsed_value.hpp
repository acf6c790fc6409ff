#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace velnora {

// The generic value of a JSON text that must be valid (a test failure otherwise).
inline json::Value parsed_value(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

}  // namespace velnora
