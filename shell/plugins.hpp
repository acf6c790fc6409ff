#pragma once

#include <string_view>

#include "shell/shell.hpp"

namespace velnora::shell {

// "shell": opens web, mail and telephone addresses with the desktop's default handler
// ("plugin:shell|open"), and makes clicks on links with target "_blank" do the same.
Plugin url_opener_plugin();

// "dialog": the system's folder chooser ("plugin:dialog|open"); its page script routes the
// page's alert and confirm through its message and confirm commands.
Plugin folder_picker_plugin();

// The URL opener's rule: "mailto:", "tel:", "http://" or "https://", then a word character,
// then at least one more character.
bool url_open_allowed(std::string_view url);

// Opens an address the rule allows; the error text otherwise.
Status open_address(std::string_view url);

}  // namespace velnora::shell
