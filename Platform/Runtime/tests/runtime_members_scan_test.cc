// Every class of ours (in the app, the extension or the libraries it ships)
// that holds object members registers them with the runtime, all of them
// and in the order it declares them: telemetry lists a class's members from
// that registration only, and a class that registers none answers none.
// Read from the sources, so that a class added or changed without its
// registration is found here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text without comments, string and character literals (each kept as
// a space), so that braces and semicolons in them count for nothing.
std::string code(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      out += ' ';
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i++];
      while (i < text.size() && text[i] != quote) i += text[i] == '\\' ? 2 : 1;
      ++i;
      out += ' ';
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool isName(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The sources of the app, the extension and the libraries, tests left out.
std::vector<fs::path> sources(const std::string& extension) {
  std::vector<fs::path> found;
  for (const char* folder : {"Notes", "Extension", "Libraries", "Apps", "Platform"}) {
    const fs::path root = fs::path(QUILLBOX_SOURCE_DIR) / folder;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "tests") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && it->path().extension() == extension) found.push_back(it->path());
    }
  }
  return found;
}

// Whether `type` (as written, qualifiers gone) is a pointer that holds an
// object: shared, weak, or owned alone (an owned array holds no object).
bool isObjectPointer(const std::string& type) {
  if (type.starts_with("std::shared_ptr<") || type.starts_with("std::weak_ptr<")) return true;
  const std::string owned = "std::unique_ptr<";
  if (!type.starts_with(owned)) return false;
  int angle = 0;
  size_t end = owned.size();
  for (; end < type.size(); ++end) {
    if (type[end] == '<') ++angle;
    else if (type[end] == '>' && angle-- == 0) break;
    else if (type[end] == ',' && angle == 0) break;
  }
  std::string held = trim(type.substr(owned.size(), end - owned.size()));
  if (held.starts_with("const ")) held = trim(held.substr(6));
  // Bytes, numbers and untyped handles are no objects; ours are named with
  // capitals or in a namespace.
  const bool builtin = std::all_of(held.begin(), held.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' ||
           c == ' ';
  });
  return !builtin && !held.ends_with("]");
}

// Names that stand for a pointer that holds an object ("using ImagePtr =
// std::shared_ptr<const Image>;"), wherever they are declared.
std::set<std::string> pointerAliases() {
  std::set<std::string> aliases;
  for (const auto& header : sources(".h")) {
    const std::string text = code(readFile(header));
    for (size_t at = text.find("using "); at != std::string::npos; at = text.find("using ", at + 1)) {
      if (at > 0 && isName(text[at - 1])) continue;
      size_t eq = text.find('=', at);
      size_t end = text.find(';', at);
      if (eq == std::string::npos || end == std::string::npos || eq > end) continue;
      const std::string name = trim(text.substr(at + 6, eq - at - 6));
      const std::string type = trim(text.substr(eq + 1, end - eq - 1));
      if (isObjectPointer(type)) aliases.insert(name);
    }
  }
  return aliases;
}

// Whether `type` (a member's type as written) holds an object.
bool isObjectType(std::string type, const std::set<std::string>& aliases) {
  for (const char* qualifier : {"mutable ", "const "})
    if (type.starts_with(qualifier)) type = trim(type.substr(std::string(qualifier).size()));
  if (isObjectPointer(type)) return true;
  if (type.find('<') != std::string::npos) return false;
  const size_t scope = type.rfind("::");
  return aliases.contains(scope == std::string::npos ? type : type.substr(scope + 2));
}

// `body` with what nested braces hold (function bodies, nested types,
// braced initialisers) taken out, the braces kept.
std::string topLevel(const std::string& body) {
  std::string out;
  int depth = 0;
  for (char c : body) {
    if (c == '{') {
      if (depth++ == 0) out += '{';
    } else if (c == '}') {
      if (--depth == 0) out += "};";
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

// The object members a class body declares, in order.
std::vector<std::string> objectMembers(const std::string& body, const std::set<std::string>& aliases) {
  std::vector<std::string> members;
  std::string flat = topLevel(body);
  for (const char* access : {"public:", "protected:", "private:"})
    for (size_t at = flat.find(access); at != std::string::npos; at = flat.find(access, at))
      flat.replace(at, std::string(access).size(), " ");
  std::stringstream statements(flat);
  std::string statement;
  while (std::getline(statements, statement, ';')) {
    statement = trim(statement);
    // A member function, a static or a type: no member of the object.
    if (statement.empty() || statement.find('(') != std::string::npos) continue;
    for (const char* word : {"static ", "using ", "friend ", "typedef ", "struct ", "class ", "enum ", "template"})
      if (statement.starts_with(word)) statement.clear();
    if (statement.empty()) continue;
    // Initialisers go: "std::shared_ptr<X> a_ = ...", "b_{}".
    for (char stop : {'=', '{'}) {
      int angle = 0;
      for (size_t i = 0; i < statement.size(); ++i) {
        if (statement[i] == '<') ++angle;
        else if (statement[i] == '>') --angle;
        else if (statement[i] == stop && angle == 0) {
          statement = trim(statement.substr(0, i));
          break;
        }
      }
    }
    // The type ends where the names begin: after the last '>' or, with no
    // template, at the first space outside one.
    size_t typeEnd = statement.rfind('>');
    if (typeEnd == std::string::npos) {
      typeEnd = statement.find_last_of(" \t\n", statement.find(','));
      if (typeEnd == std::string::npos) continue;
    } else {
      ++typeEnd;
    }
    const std::string type = trim(statement.substr(0, typeEnd));
    if (!isObjectType(type, aliases)) continue;
    std::stringstream names(statement.substr(typeEnd));
    std::string name;
    while (std::getline(names, name, ',')) {
      name = trim(name);
      while (!name.empty() && (name[0] == '*' || name[0] == '&')) name = trim(name.substr(1));
      if (!name.empty() && std::all_of(name.begin(), name.end(), isName)) members.push_back(name);
    }
  }
  return members;
}

struct Holder {
  std::string header;
  std::vector<std::string> members;
};

// Whether the class declared at `at` in `text` is a template: its members
// are registered per instantiation, if ever, not here.
bool isTemplate(const std::string& text, size_t at) {
  size_t end = text.find_last_not_of(" \t\r\n", at == 0 ? 0 : at - 1);
  if (end == std::string::npos || at == 0 || text[end] != '>') return false;
  int depth = 0;
  for (size_t i = end + 1; i-- > 0;) {
    if (text[i] == '>') ++depth;
    else if (text[i] == '<' && --depth == 0) return trim(text.substr(0, i)).ends_with("template");
  }
  return false;
}

// The classes of ours whose own members hold objects, by name. Ours: those
// of the app, the extension and the libraries it ships; the platform layer
// stands in for the system's frameworks (their members are the frameworks'
// own business), the host programs are how the app runs here, not part of
// it, and the doubles under testing/ stand in for parts in tests only.
// Structs are plain records, not classes of the runtime.
std::map<std::string, std::vector<Holder>> holders(const std::set<std::string>& aliases) {
  std::map<std::string, std::vector<Holder>> found;
  for (const auto& header : sources(".h")) {
    const std::string relative = fs::relative(header, QUILLBOX_SOURCE_DIR).string();
    if ((!relative.starts_with("Notes/") && !relative.starts_with("Extension/") &&
         !relative.starts_with("Libraries/")) ||
        relative.find("/testing/") != std::string::npos)
      continue;
    const std::string text = code(readFile(header));
    for (size_t at = text.find("class "); at != std::string::npos; at = text.find("class ", at + 1)) {
      if (at > 0 && isName(text[at - 1])) continue;
      if (trim(text.substr(0, at)).ends_with("enum") || isTemplate(text, at)) continue;
      const size_t open = text.find_first_of("{;(", at);
      if (open == std::string::npos || text[open] != '{') continue;
      const std::string head = text.substr(at + 6, open - at - 6);
      size_t colon = head.find(':');
      while (colon != std::string::npos && head.compare(colon, 2, "::") == 0) colon = head.find(':', colon + 2);
      std::string name = trim(head.substr(0, colon));
      if (name.ends_with(" final")) name = trim(name.substr(0, name.size() - 6));
      if (name.empty() || !std::all_of(name.begin(), name.end(), isName)) continue;
      int depth = 0;
      size_t end = open;
      for (; end < text.size(); ++end) {
        if (text[end] == '{') ++depth;
        else if (text[end] == '}' && --depth == 0) break;
      }
      auto members = objectMembers(text.substr(open + 1, end - open - 1), aliases);
      if (!members.empty()) found[name].push_back(Holder{relative, std::move(members)});
    }
  }
  return found;
}

// Each class's registered member names, in the order registered.
std::map<std::string, std::vector<std::string>> registrations() {
  std::map<std::string, std::vector<std::string>> found;
  const std::string marker = "registerClassMembers<";
  for (const auto& source : sources(".cc")) {
    const std::string raw = readFile(source);
    for (size_t at = raw.find(marker); at != std::string::npos; at = raw.find(marker, at + 1)) {
      const size_t close = raw.find('>', at);
      const size_t end = raw.find(");", close);
      if (close == std::string::npos || end == std::string::npos) continue;
      // The runtime knows a class by its name without scopes.
      std::string type = raw.substr(at + marker.size(), close - at - marker.size());
      if (const size_t scope = type.rfind("::"); scope != std::string::npos) type = type.substr(scope + 2);
      auto& names = found[type];
      const std::string call = raw.substr(close, end - close);
      const std::string member = "objectMember(\"";
      for (size_t m = call.find(member); m != std::string::npos; m = call.find(member, m + 1)) {
        const size_t quote = call.find('"', m + member.size());
        names.push_back(call.substr(m + member.size(), quote - m - member.size()));
      }
    }
  }
  return found;
}

TEST(RuntimeMembersScanTest, EveryClassThatHoldsObjectsRegistersThemInDeclarationOrder) {
  const auto aliases = pointerAliases();
  ASSERT_TRUE(aliases.contains("ImagePtr")) << "the scan finds the pointer aliases";
  const auto declared = holders(aliases);
  const auto registered = registrations();
  // The scan sees the classes it must: screens of the app, the extension
  // and a library, views and models of the libraries, a class without a
  // base, one in a namespace and one whose objects it owns alone.
  for (const char* known : {"DetailViewController", "ActionViewController", "TXRateViewController", "QBAlertView",
                            "MSRMeasurement", "NoteTableViewCell", "MSRConditionalUserProperty", "HeartbeatStorage",
                            "VLZipEntryReader"})
    ASSERT_TRUE(declared.contains(known)) << known;
  for (const auto& [name, classes] : declared) {
    SCOPED_TRACE(name + " (" + classes.front().header + ")");
    // The runtime knows a class by its unqualified name: two of ours that
    // share one could not both answer.
    if (classes.size() > 1) {
      ADD_FAILURE() << "declared with object members in " << classes.size() << " places, also in "
                    << classes.back().header;
      continue;
    }
    auto it = registered.find(name);
    if (it == registered.end()) {
      ADD_FAILURE() << "holds object members and registers none";
      continue;
    }
    EXPECT_EQ(it->second, classes.front().members);
  }
}

}  // namespace
