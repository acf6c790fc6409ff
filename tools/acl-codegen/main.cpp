// velnora-acl-codegen: turns the permission catalogue and the main window's grant, declared
// in config/permissions/, into C++ that builds them, so the program expands no permission
// name at run time. Any fault in the declarations fails the build with a message.
//
// usage: velnora-acl-codegen CATALOGUE.json GRANT.json OUTPUT_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "acl/permission_catalogue.hpp"
#include "acl/resolved_capability.hpp"
#include "common/result.hpp"

namespace {

using velnora::Error;
using velnora::make_error;
using velnora::Result;
using velnora::Status;
using velnora::json::Value;
namespace acl = velnora::acl;

// ---- reading the declarations -------------------------------------------------------

Result<Value> read_json(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored, so no line-end translation comes between the file and
  // the parser. An empty file gives an empty text, which the parser rejects as invalid JSON.
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot read " + path.string());
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Duplicate keys would silently keep one value: refuse them.
  std::string duplicate;
  // A stack with one set of names per object still open, so a name is compared only with its
  // siblings. {"a":{"x":1},"b":{"x":2}} passes, while {"x":1,"x":2} is refused.
  std::vector<std::set<std::string>> open_objects;
  const Value::parser_callback_t watch = [&](int, Value::parse_event_t event, Value& parsed) {
    if (event == Value::parse_event_t::object_start) open_objects.emplace_back();
    if (event == Value::parse_event_t::object_end) open_objects.pop_back();
    // The parser reports an object's start before its keys, so back() has an entry here. Arrays
    // push nothing: a key that follows one still belongs to the enclosing object. When several
    // names repeat, the last one seen is reported.
    if (event == Value::parse_event_t::key &&
        !open_objects.back().insert(parsed.get<std::string>()).second)
      duplicate = parsed.get<std::string>();
    // Returning true keeps the parsed value. False would drop it from the result, so the callback
    // only watches and leaves rejection to the checks after parsing.
    return true;
  };
  // The false argument turns off parse exceptions: malformed text comes back as a discarded value,
  // which becomes an ordinary error with the path in it.
  Value value = Value::parse(text, watch, false);
  if (value.is_discarded()) return make_error(path.string() + ": not valid JSON");
  if (!duplicate.empty())
    return make_error(path.string() + ": duplicate key \"" + duplicate + "\"");
  return value;
}

// Rejects names outside the given list, so a misspelt optional field stops the build instead of
// being read as absent. It does not require any field to be present; callers check mandatory ones
// themselves. It also establishes that the value is an object, which the callers' later contains()
// and at() calls rely on.
Status only_fields(const Value& object, std::initializer_list<std::string_view> fields,
                   const std::string& where) {
  if (!object.is_object()) return make_error(where + ": expected an object");
  for (const auto& [name, unused] : object.items()) {
    bool known = false;
    for (auto field : fields) known = known || name == field;
    if (!known) return make_error(where + ": unknown field \"" + name + "\"");
  }
  return {};
}

// Order and repeated entries are kept, and an empty list is accepted. One item of another type
// fails the whole list, so callers don't receive partial results.
Result<std::vector<std::string>> text_list(const Value& value, const std::string& where) {
  if (!value.is_array()) return make_error(where + ": expected a list of texts");
  std::vector<std::string> texts;
  for (const auto& item : value) {
    if (!item.is_string()) return make_error(where + ": expected a list of texts");
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// Keeps three cases apart: a missing field gives an empty optional, [] gives an optional holding
// an empty vector, and anything that isn't a list, null included, is an error. The items
// themselves are arbitrary JSON and aren't inspected.
Result<std::optional<std::vector<Value>>> value_list(const Value& object, const char* field,
                                                     const std::string& where) {
  if (!object.contains(field)) return std::optional<std::vector<Value>>{};
  const auto& list = object.at(field);
  if (!list.is_array()) return make_error(where + "." + field + ": expected a list");
  return std::optional<std::vector<Value>>(std::vector<Value>(list.begin(), list.end()));
}

Status check_command_name(const std::string& command, const std::string& where) {
  // The explicit length 4 matters: the searched characters include a NUL, and without the count
  // the search set would end there and leave out both the NUL and the space.
  if (command.empty() || command.find_first_of("|:\0 ", 0, 4) != std::string::npos)
    return make_error(where + ": bad command name \"" + command + "\"");
  return {};
}

// Shared gate for permissions written out in full and those derived from a command name, so both
// follow the same identifier rules. The colon is refused because read_catalogue joins manifest key
// and identifier with one, and the default set's name is reserved.
Status insert_permission(acl::PermissionManifest& manifest, acl::Permission permission,
                         const std::string& where) {
  if (permission.identifier.empty() || permission.identifier == acl::default_set_identifier ||
      permission.identifier.find(':') != std::string::npos)
    return make_error(where + ": bad permission identifier \"" + permission.identifier + "\"");
  // Copied before the move below: the permission's own identifier can't be relied on afterwards,
  // yet both the map key and the error message need it.
  const auto identifier = permission.identifier;
  // emplace leaves an existing entry in place and returns false, so a repeated identifier is
  // reported rather than overwriting or being dropped.
  if (!manifest.permissions.emplace(identifier, std::move(permission)).second)
    return make_error(where + ": permission \"" + identifier + "\" declared twice");
  return {};
}

Result<acl::Permission> read_permission(const Value& object, const std::string& where) {
  if (auto status = only_fields(
          object, {"identifier", "description", "commands", "scope", "platforms", "version"},
          where);
      !status)
    return status.error();
  acl::Permission permission;
  if (!object.contains("identifier") || !object.at("identifier").is_string())
    return make_error(where + ": the identifier is missing");
  permission.identifier = object.at("identifier").get<std::string>();
  // From here on messages name the permission as well as the manifest, which is possible only once
  // the identifier has been read.
  const auto here = where + " " + permission.identifier;
  if (object.contains("description")) {
    if (!object.at("description").is_string()) return make_error(here + ": bad description");
    permission.description = object.at("description").get<std::string>();
  }
  if (object.contains("commands")) {
    const auto& commands = object.at("commands");
    if (auto status = only_fields(commands, {"allow", "deny"}, here + ".commands"); !status)
      return status.error();
    // Pairing each field name with a pointer to its destination lets one loop fill both lists. The
    // names are checked before the move, so a bad one returns before the list is stored.
    for (auto [field, list] : {std::pair{"allow", &permission.commands.allow},
                               std::pair{"deny", &permission.commands.deny}}) {
      if (!commands.contains(field)) continue;
      auto names = text_list(commands.at(field), here + ".commands." + field);
      if (!names) return names.error();
      for (const auto& name : *names)
        if (auto status = check_command_name(name, here); !status) return status.error();
      *list = std::move(*names);
    }
  }
  if (object.contains("scope")) {
    const auto& scope = object.at("scope");
    if (auto status = only_fields(scope, {"allow", "deny"}, here + ".scope"); !status)
      return status.error();
    auto allow = value_list(scope, "allow", here + ".scope");
    if (!allow) return allow.error();
    auto deny = value_list(scope, "deny", here + ".scope");
    if (!deny) return deny.error();
    // Each side keeps its own absent or empty state: {"allow":[]} gives an engaged empty allow
    // list and an unset deny list.
    permission.scope = acl::ScopeEntries{std::move(*allow), std::move(*deny)};
  }
  if (object.contains("platforms")) {
    const auto& platforms = object.at("platforms");
    if (!platforms.is_array()) return make_error(here + ": platforms must be a list");
    std::vector<std::uint8_t> codes;
    for (const auto& code : platforms) {
      // The parser marks non-negative whole numbers as unsigned, so -1 and 1.0 both fail the first
      // test. The range is tested on the full 64-bit value before narrowing; otherwise 256 would
      // become 0 and 257 would become 1.
      if (!code.is_number_unsigned() || code.get<std::uint64_t>() > 255)
        return make_error(here + ": a platform code is one byte");
      codes.push_back(static_cast<std::uint8_t>(code.get<std::uint64_t>()));
    }
    // An empty list is stored as an engaged empty vector, distinct from a permission that has no
    // platforms field.
    permission.platforms = std::move(codes);
  }
  if (object.contains("version")) {
    const auto& version = object.at("version");
    // Zero is tested apart because it passes the unsigned check. Negative and fractional numbers
    // fail that check before the value is read.
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() == 0)
      return make_error(here + ": the version is a whole number above 0");
    permission.version = version.get<std::uint64_t>();
  }
  return permission;
}

// A missing description becomes empty text, whereas the members are mandatory, though their list
// may be empty. Whether the members name anything is not known yet; read_catalogue finds out once
// all manifests are loaded.
Result<acl::PermissionSet> read_set(const std::string& identifier, const Value& object,
                                    const std::string& where) {
  if (auto status = only_fields(object, {"description", "members"}, where); !status)
    return status.error();
  acl::PermissionSet set{identifier, "", {}};
  if (object.contains("description")) {
    if (!object.at("description").is_string()) return make_error(where + ": bad description");
    set.description = object.at("description").get<std::string>();
  }
  if (!object.contains("members")) return make_error(where + ": the members are missing");
  auto members = text_list(object.at("members"), where + ".members");
  if (!members) return members.error();
  set.members = std::move(*members);
  return set;
}

// The order of the sections matters. Permissions derived from commands go in first, then the
// written-out ones, so a clash between the two is caught as a double declaration. Sets come last
// because their names are compared with the finished permission map.
Result<acl::PermissionManifest> read_manifest(const std::string& key, const Value& object) {
  const auto where = "manifest \"" + key + "\"";
  if (auto status = only_fields(
          object, {"default", "commands", "permissions", "permission_sets", "global_scope_schema"},
          where);
      !status)
    return status.error();
  acl::PermissionManifest manifest;
  if (object.contains("default")) {
    auto members = text_list(object.at("default"), where + ".default");
    if (!members) return members.error();
    // The default set carries the empty description, never an absent one.
    manifest.default_set =
        acl::PermissionSet{std::string(acl::default_set_identifier), "", std::move(*members)};
  }
  if (object.contains("commands")) {
    auto commands = text_list(object.at("commands"), where + ".commands");
    if (!commands) return commands.error();
    // Each command name yields two permissions, one allowing and one denying it. Listing the same
    // command twice therefore fails on the second allow permission.
    for (const auto& command : *commands) {
      if (auto status = check_command_name(command, where); !status) return status.error();
      if (auto status = insert_permission(manifest, acl::allow_permission(command), where); !status)
        return status.error();
      if (auto status = insert_permission(manifest, acl::deny_permission(command), where); !status)
        return status.error();
    }
  }
  if (object.contains("permissions")) {
    const auto& permissions = object.at("permissions");
    if (!permissions.is_array()) return make_error(where + ".permissions: expected a list");
    for (const auto& entry : permissions) {
      auto permission = read_permission(entry, where);
      if (!permission) return permission.error();
      if (auto status = insert_permission(manifest, std::move(*permission), where); !status)
        return status.error();
    }
  }
  if (object.contains("permission_sets")) {
    const auto& sets = object.at("permission_sets");
    if (!sets.is_object()) return make_error(where + ".permission_sets: expected an object");
    for (const auto& [identifier, entry] : sets.items()) {
      // A set may not share its name with a permission in the same manifest, since both would be
      // addressed by the same key and identifier joined with a colon. This test needs the
      // permissions to be inserted already.
      if (identifier.empty() || identifier == acl::default_set_identifier ||
          identifier.find(':') != std::string::npos || manifest.permissions.contains(identifier))
        return make_error(where + ": bad permission set identifier \"" + identifier + "\"");
      auto set = read_set(identifier, entry, where + " set " + identifier);
      if (!set) return set.error();
      manifest.permission_sets.emplace(identifier, std::move(*set));
    }
  }
  // The schema is copied as it stands; its shape isn't checked here.
  if (object.contains("global_scope_schema"))
    manifest.global_scope_schema = object.at("global_scope_schema");
  return manifest;
}

Result<acl::PermissionCatalogue> read_catalogue(const Value& document) {
  if (!document.is_object()) return make_error("the catalogue must be an object of manifests");
  acl::PermissionCatalogue::Manifests manifests;
  for (const auto& [key, object] : document.items()) {
    // A key may contain colons but not end in one: with "core:" the default set would be addressed
    // as "core::default". The key's own text is what later gets joined to set names.
    if (key.empty() || key.find('|') != std::string::npos || key.back() == ':')
      return make_error("bad manifest key \"" + key + "\"");
    auto manifest = read_manifest(key, object);
    if (!manifest) return manifest.error();
    manifests.emplace(key, std::move(*manifest));
  }
  // Built only after all manifests are read, because a set's members can't be checked until
  // everything they might name is present.
  acl::PermissionCatalogue catalogue(std::move(manifests));
  // Every set must expand: this catches members naming nothing and sets holding themselves.
  for (const auto& [key, manifest] : catalogue.manifests()) {
    // Only success or failure of the expansion matters; the permissions reached are discarded. A
    // manifest without a default set is skipped, as there is nothing to expand under that name.
    if (manifest.default_set)
      if (auto reached = catalogue.reach(key + ":default"); !reached) return reached.error();
    for (const auto& [identifier, set] : manifest.permission_sets)
      if (auto reached = catalogue.reach(key + ":" + identifier); !reached) return reached.error();
  }
  return catalogue;
}

// All three fields are optional, and a missing one leaves its list as the declaration was
// constructed. Permission names are taken as plain text here; resolve_capability later matches
// them against the catalogue.
Result<acl::CapabilityDeclaration> read_grant(const Value& document) {
  if (auto status = only_fields(document, {"windows", "webviews", "permissions"}, "grant"); !status)
    return status.error();
  acl::CapabilityDeclaration declaration;
  for (auto [field, list] : {std::pair{"windows", &declaration.window_patterns},
                             std::pair{"webviews", &declaration.webview_patterns},
                             std::pair{"permissions", &declaration.permissions}}) {
    if (!document.contains(field)) continue;
    auto texts = text_list(document.at(field), std::string("grant.") + field);
    if (!texts) return texts.error();
    *list = std::move(*texts);
  }
  return declaration;
}

// ---- writing C++ ----------------------------------------------------------------------

std::string literal(std::string_view text) {
  std::string out = "\"";
  // Iterating as unsigned char keeps bytes above 127 positive. As signed values they would widen
  // to negative ints, and the octal escape would come out far longer than three digits.
  for (unsigned char c : text) {
    // These two would end the literal or start an escape, so each gets a backslash in front.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      // Three octal digits always end the escape, whatever follows.
      char escape[5];
      // Five chars hold the backslash, three digits and the terminator; the largest byte, 255,
      // gives \377. A newline becomes \012, and a UTF-8 é becomes \303\251, so the generated
      // source stays ASCII. A hex escape would also swallow any hex digits after it.
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

// Writes a braced list that initialises a vector of strings. Commas go before all items but the
// first, and an empty list gives {}.
std::string texts(const std::vector<std::string>& list) {
  std::string out = "{";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + literal(list[i]);
  return out + "}";
}

// Turns a JSON value into a C++ expression that rebuilds it, calling itself for nested arrays and
// objects. The nesting of the output follows that of the input.
std::string json_code(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "json::Value(nullptr)";
    case Value::value_t::boolean:
      return value.get<bool>() ? "json::Value(true)" : "json::Value(false)";
    // Unsigned and signed whole numbers have separate cases because the JSON library stores them
    // as different types. Naming the type in the output preserves it: 5 is written as
    // std::uint64_t{5u}, not as a plain int.
    case Value::value_t::number_unsigned:
      return "json::Value(std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) + "u})";
    case Value::value_t::number_integer:
      return "json::Value(std::int64_t{" + std::to_string(value.get<std::int64_t>()) + "})";
    case Value::value_t::number_float: {
      char number[40];
      std::snprintf(number, sizeof number, "%.17g", value.get<double>());
      return std::string("json::Value(") + number + ")";
    }
    case Value::value_t::string:
      return "json::Value(std::string(" + literal(value.get<std::string>()) + "))";
    case Value::value_t::array: {
      // The array is named explicitly because the JSON library reads a bare braced list of pairs
      // that start with a string as an object: [["a",1]] would turn into {"a":1}.
      std::string out = "json::Value::array({";
      bool first = true;
      for (const auto& item : value) {
        out += (first ? "" : ", ") + json_code(item);
        first = false;
      }
      return out + "})";
    }
    case Value::value_t::object: {
      std::string out = "json::Value::object({";
      bool first = true;
      for (const auto& [name, item] : value.items()) {
        // Each member is written as a {name, value} pair. The separator and opening brace are
        // chosen together, so {"a":true,"b":null} gives two pairs with one comma between them.
        out += (first ? "{" : ", {") + literal(name) + ", " + json_code(item) + "}";
        first = false;
      }
      return out + "})";
    }
    default:
      // Remaining kinds are binary and discarded values. JSON text has no binary form, and
      // read_json rejects a discarded document, so parsed declarations don't reach this.
      return "json::Value()";
  }
}

// Keeps the distinction made by value_list: an absent list becomes std::nullopt, while an empty
// one becomes an empty vector.
std::string optional_values(const std::optional<std::vector<Value>>& values) {
  if (!values) return "std::nullopt";
  std::string out = "std::vector<json::Value>{";
  for (std::size_t i = 0; i < values->size(); ++i) out += (i ? ", " : "") + json_code((*values)[i]);
  return out + "}";
}

// The generated initialiser is positional, so the order of the pieces must match the order of the
// members in Permission, and likewise for the nested CommandLists and ScopeEntries. Adding or
// reordering a member there means changing this method too.
std::string permission_code(const acl::Permission& p) {
  std::string out = "Permission{" + literal(p.identifier) + ", ";
  out += p.description ? "std::string(" + literal(*p.description) + ")" : "std::nullopt";
  out += ", CommandLists{" + texts(p.commands.allow) + ", " + texts(p.commands.deny) + "}";
  out += ", ScopeEntries{" + optional_values(p.scope.allow) + ", " + optional_values(p.scope.deny) +
         "}, ";
  if (p.platforms) {
    out += "std::vector<std::uint8_t>{";
    // std::to_string promotes the byte to int, so code 65 is written as 65. Streaming a
    // std::uint8_t would normally write the character A instead.
    for (std::size_t i = 0; i < p.platforms->size(); ++i)
      out += (i ? ", " : "") + std::to_string((*p.platforms)[i]);
    out += "}";
  } else {
    out += "std::nullopt";
  }
  out += ", ";
  out += p.version ? "std::uint64_t{" + std::to_string(*p.version) + "u}" : "std::nullopt";
  return out + "}";
}

// Positional as well: identifier, description, members, in the order PermissionSet declares them.
std::string set_code(const acl::PermissionSet& set) {
  return "PermissionSet{" + literal(set.identifier) + ", " + literal(set.description) + ", " +
         texts(set.members) + "}";
}

// Emits one function that rebuilds the already checked catalogue. Derived permissions are written
// out like the others, so the generated code doesn't need to know which came from a command name.
std::string catalogue_source(const acl::PermissionCatalogue& catalogue) {
  std::ostringstream out;
  out << "// Generated by velnora-acl-codegen from config/permissions/catalogue.json. Do not "
         "edit.\n"
         "#include \"acl/permission_catalogue.hpp\"\n\n"
         "namespace velnora::acl {\n\n"
         "PermissionCatalogue builtin_permission_catalogue() {\n"
         "  PermissionCatalogue::Manifests manifests;\n";
  for (const auto& [key, manifest] : catalogue.manifests()) {
    // Each manifest gets its own block, so the local name can be reused and a fresh object is
    // filled before being moved into the map.
    out << "  {\n    PermissionManifest manifest;\n";
    // Absent optional parts produce no statement, leaving the member as the manifest was
    // constructed.
    if (manifest.default_set)
      out << "    manifest.default_set = " << set_code(*manifest.default_set) << ";\n";
    for (const auto& [identifier, permission] : manifest.permissions)
      out << "    manifest.permissions.emplace(" << literal(identifier) << ", "
          << permission_code(permission) << ");\n";
    for (const auto& [identifier, set] : manifest.permission_sets)
      out << "    manifest.permission_sets.emplace(" << literal(identifier) << ", " << set_code(set)
          << ");\n";
    if (manifest.global_scope_schema)
      out << "    manifest.global_scope_schema = " << json_code(*manifest.global_scope_schema)
          << ";\n";
    out << "    manifests.emplace(" << literal(key) << ", std::move(manifest));\n  }\n";
  }
  out << "  return PermissionCatalogue(std::move(manifests));\n}\n\n}  // namespace velnora::acl\n";
  return out.str();
}

// Writes a record as a positional initialiser: context, window patterns, webview patterns, scope
// reference. The order must follow GrantedCommand and ExecutionContext.
std::string record_code(const acl::GrantedCommand& record) {
  std::string out = "GrantedCommand{ExecutionContext{";
  out += record.context.kind == acl::ExecutionContext::Kind::local
             ? "ExecutionContext::Kind::local"
             : "ExecutionContext::Kind::remote";
  out += ", " + literal(record.context.url_pattern) + "}, " + texts(record.window_patterns) + ", " +
         texts(record.webview_patterns) + ", ";
  out += record.scope_reference ? "std::uint64_t{" + std::to_string(*record.scope_reference) + "u}"
                                : "std::nullopt";
  return out + "}";
}

// The body is built first although it comes last in the output: walking the maps is what discovers
// the distinct records, and their constants must be declared before the statements that use them.
std::string grant_source(const acl::ResolvedCapability& grant) {
  // Records are mostly equal: each distinct one is written once and copied.
  std::vector<acl::GrantedCommand> distinct;
  // Returns the position of an equal record, adding it at the end if there is none. Positions
  // never shift, so a number already written into the body stays valid: records A, B, A give
  // record_0, record_1, record_0.
  const auto index_of = [&](const acl::GrantedCommand& record) {
    for (std::size_t i = 0; i < distinct.size(); ++i)
      if (distinct[i] == record) return i;
    distinct.push_back(record);
    return distinct.size() - 1;
  };
  std::ostringstream body;
  // Both maps share the one list of distinct records, so a record that appears under allowed and
  // denied commands is declared once. The map's name in the output is also the member name in
  // ResolvedCapability.
  for (auto [name, map] : {std::pair{"allowed_commands", &grant.allowed_commands},
                           std::pair{"denied_commands", &grant.denied_commands}}) {
    for (const auto& [key, records] : *map) {
      body << "  grant." << name << ".emplace(" << literal(key) << ", std::vector<GrantedCommand>{";
      for (std::size_t i = 0; i < records.size(); ++i)
        body << (i ? ", " : "") << "record_" << index_of(records[i]);
      body << "});\n";
    }
  }
  std::ostringstream out;
  out << "// Generated by velnora-acl-codegen from config/permissions/main-window.json. Do not "
         "edit.\n"
         "#include \"acl/resolved_capability.hpp\"\n\n"
         "namespace velnora::acl {\n\n"
         "ResolvedCapability main_window_grant() {\n";
  // Runs after both maps have been walked, so the list is complete and the numbers match those
  // already used in the body.
  for (std::size_t i = 0; i < distinct.size(); ++i)
    out << "  const GrantedCommand record_" << i << " = " << record_code(distinct[i]) << ";\n";
  out << "  ResolvedCapability grant;\n" << body.str();
  out << "  return grant;\n}\n\n}  // namespace velnora::acl\n";
  return out.str();
}

// Replaces any existing content. The folder must already exist, which generate takes care of.
Status write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the test flushes buffered text, so a full disk shows up in the stream state. A
  // failed open is caught by the same test, since the failure state persists through the write and
  // the close.
  out.close();
  if (!out) return make_error("cannot write " + path.string());
  return {};
}

// Reading, checking and resolving all finish before the folder is touched, so a fault in the
// declarations leaves earlier output as it was. The catalogue comes first because the grant is
// resolved against it.
Status generate(const std::filesystem::path& catalogue_path,
                const std::filesystem::path& grant_path, const std::filesystem::path& folder) {
  auto catalogue_json = read_json(catalogue_path);
  if (!catalogue_json) return catalogue_json.error();
  auto catalogue = read_catalogue(*catalogue_json);
  // The path is added here because read_catalogue only sees the parsed document. Errors from
  // read_json already carry it and are passed on unchanged.
  if (!catalogue) return make_error(catalogue_path.string() + ": " + catalogue.message());
  auto grant_json = read_json(grant_path);
  if (!grant_json) return grant_json.error();
  auto declaration = read_grant(*grant_json);
  if (!declaration) return make_error(grant_path.string() + ": " + declaration.message());
  auto grant = acl::resolve_capability(*catalogue, *declaration);
  if (!grant) return make_error(grant_path.string() + ": " + grant.message());

  std::error_code error;
  // The error_code overload reports failure without throwing, and a folder that already exists is
  // not an error.
  std::filesystem::create_directories(folder, error);
  if (error) return make_error("cannot create " + folder.string() + ": " + error.message());
  if (auto status = write_file(folder / "builtin_catalogue.cpp", catalogue_source(*catalogue));
      !status)
    return status;
  return write_file(folder / "main_window_grant.cpp", grant_source(*grant));
}

}  // namespace

// Exit status 2 means wrong usage and 1 means generation failed; either nonzero status lets the
// build stop. Messages go to stderr.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velnora-acl-codegen CATALOGUE.json GRANT.json OUTPUT_FOLDER\n");
    return 2;
  }
  // Expected faults arrive as a Status. The catch covers what the libraries throw, such as a
  // failed allocation, so that too ends with a message and status 1 instead of termination.
  try {
    if (auto status = generate(argv[1], argv[2], argv[3]); !status) {
      std::fprintf(stderr, "velnora-acl-codegen: %s\n", status.message().c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velnora-acl-codegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
