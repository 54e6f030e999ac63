/*
 * Reads the outline fonts of a fontconfig configuration into a table of families and answers
 * lookups from it. Both constructors end in load, which fills the table once; after that it does
 * not change, so lookups read it without a lock and may hold pointers into it. A lookup by family
 * first maps the requested name to an installed family, then scores that family's faces. The
 * mapping of platform families is worked out on first use and cached under the mutex. With no
 * fonts loaded, lookups give empty results.
 */
#include "Platform/UIKit/FontCatalog.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace ui {

namespace {

constexpr const char* kHostFontFamily = "DejaVu Sans";

// Families of the platform the system names, and whether lists show them.
struct PlatformFamily {
  const char* name;
  bool visible;
};
constexpr PlatformFamily kPlatformFamilies[] = {
    {kDefaultNoteFontFamily, true},
    {kDefaultDocumentFontFamily, true},
    {kSystemFontFamily, false},
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// PostScript-style names have no spaces: "Helvetica Neue" becomes "HelveticaNeue".
std::string compact(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

// The text belongs to the pattern, so it is copied out before the pattern can be destroyed. A
// missing value gives an empty string, which load uses to end its walk over family names.
std::string patternString(FcPattern* pattern, const char* object, int index = 0) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch || !value) return {};
  return reinterpret_cast<const char*>(value);
}

int patternInt(FcPattern* pattern, const char* object, int fallback) {
  int value = 0;
  return FcPatternGetInteger(pattern, object, 0, &value) == FcResultMatch ? value : fallback;
}

// Lower is better: the requested bits first, then a normal width, then the
// weight nearest to regular or bold.
int faceScore(const FontFace& face, uint32_t traits) {
  // The penalties are spaced so that a lesser criterion cannot outweigh a greater one. For a
  // regular request, a condensed face of width 75 and weight 80 scores 1025, while a face of
  // normal width and weight 40 scores 80 and wins. Doubling the weight distance leaves room for
  // the single point that separates oblique from italic.
  bool wantBold = traits & kFontTraitBold, wantItalic = traits & kFontTraitItalic;
  int score = 0;
  if (face.bold() != wantBold) score += 100000;
  if (face.italic() != wantItalic) score += 100000;
  if (face.width != 100) score += 1000 + std::abs(face.width - 100);
  score += std::abs(face.weight - (wantBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR)) * 2;
  if (face.slant == FC_SLANT_OBLIQUE && wantItalic) score += 1;  // italic before oblique
  return score;
}

// The weights the platform names its faces by, besides regular and bold
// (fontconfig's scale).
struct NamedWeight {
  const char* name;
  int weight;
};
constexpr NamedWeight kNamedWeights[] = {
    {"Thin", FC_WEIGHT_THIN},
    {"UltraLight", FC_WEIGHT_ULTRALIGHT},
    {"Light", FC_WEIGHT_LIGHT},
    {"Medium", FC_WEIGHT_MEDIUM},
};

// The named weight a face that is not bold stands nearest to; null when it
// is nearest regular.
const NamedWeight* namedWeightOf(int weight) {
  // The comparison is strict, so a tie stays with regular, or with the earlier table entry. Weight
  // 90 is 10 from both regular and Medium and gives null; a demibold 180, which does not count as
  // bold, gives Medium.
  const NamedWeight* nearest = nullptr;
  int distance = std::abs(weight - FontCatalog::kRegularFaceWeight);
  for (const NamedWeight& w : kNamedWeights)
    if (std::abs(weight - w.weight) < distance) nearest = &w, distance = std::abs(weight - w.weight);
  return nearest;
}

}  // namespace

int FontFace::openTypeWeight() const { return FcWeightToOpenType(weight); }

// Heavier faces than bold count as bold too, but demibold (180) does not. Oblique counts as italic
// below.
bool FontFace::bold() const { return weight >= FC_WEIGHT_BOLD; }
bool FontFace::italic() const { return slant != FC_SLANT_ROMAN; }
uint32_t FontFace::symbolicTraits() const {
  return (bold() ? kFontTraitBold : 0) | (italic() ? kFontTraitItalic : 0);
}

FontCatalog& FontCatalog::shared() {
  static FontCatalog* catalog = new FontCatalog();  // lives for the process: fonts refer to it
  return *catalog;
}

// Takes a reference to the current configuration; the destructor gives it back, which leaves the
// configuration alive for its other users.
FontCatalog::FontCatalog() {
  // fontconfig's current configuration, the one pango draws with: parsing
  // the machine's configuration files is most of what fonts cost a launch,
  // and a configuration of our own would parse them a second time.
  load(FcConfigReference(nullptr));
}

FontCatalog::FontCatalog(const std::vector<std::string>& fontDirectories) {
  // A configuration of its own: these directories and the user's cache.
  std::string xml = "<?xml version=\"1.0\"?><fontconfig>";
  for (const std::string& dir : fontDirectories) {
    std::string escaped;
    // The path becomes XML text, so its markup characters are escaped: "R&D" is written as
    // "R&amp;D".
    for (char c : dir) {
      if (c == '&') escaped += "&amp;";
      else if (c == '<') escaped += "&lt;";
      else if (c == '>') escaped += "&gt;";
      else escaped += c;
    }
    xml += "<dir>" + escaped + "</dir>";
  }
  xml += "<cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>";
  FcConfig* config = FcConfigCreate();
  // A configuration that cannot be parsed or built is released here, and load gets null: the
  // catalogue is then empty and the destructor has nothing to free.
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    config = nullptr;
  }
  load(config);
}

FontCatalog::~FontCatalog() {
  if (config_) FcConfigDestroy(static_cast<FcConfig*>(config_));
}

// Takes over the caller's reference to the configuration, which installedFamily needs later for
// matching.
void FontCatalog::load(void* rawConfig) {
  config_ = rawConfig;
  auto* config = static_cast<FcConfig*>(rawConfig);
  if (!config) return;
  // An empty pattern matches every font. The object set names the properties the listed patterns
  // carry, so a property read below must be added here as well.
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_POSTSCRIPT_NAME, FC_FULLNAME,
                                          FC_FILE, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_OUTLINE,
                                          nullptr);
  FcFontSet* set = FcFontList(config, all, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  if (!set) return;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* pattern = set->fonts[i];
    // Bitmap fonts are left out; a font that does not say is taken as an outline font.
    FcBool outline = FcTrue;
    if (FcPatternGetBool(pattern, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) continue;
    FontFace face;
    face.style = patternString(pattern, FC_STYLE);
    face.postscriptName = patternString(pattern, FC_POSTSCRIPT_NAME);
    face.fullName = patternString(pattern, FC_FULLNAME);
    face.file = patternString(pattern, FC_FILE);
    face.weight = patternInt(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    face.slant = patternInt(pattern, FC_SLANT, FC_SLANT_ROMAN);
    face.width = patternInt(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    // A face belongs to each family it names ("DejaVu Sans" and "DejaVu Sans Condensed").
    for (int f = 0;; ++f) {
      std::string family = patternString(pattern, FC_FAMILY, f);
      if (family.empty()) break;
      // Each stored copy carries the family it is filed under, so code that gets a face can report
      // that family without the map key.
      face.family = family;
      auto& faces = families_[family];
      // The same font may be installed in two directories; the first one listed is kept.
      bool duplicate = std::any_of(faces.begin(), faces.end(), [&](const FontFace& other) {
        return other.postscriptName == face.postscriptName && other.style == face.style;
      });
      if (!duplicate) faces.push_back(face);
    }
  }
  FcFontSetDestroy(set);
  for (auto& [family, faces] : families_)
    std::sort(faces.begin(), faces.end(), [](const FontFace& a, const FontFace& b) {
      // This order settles ties, since the face pickers keep the first of equal scores: the
      // lighter face, then the more upright, then the narrower.
      return std::tie(a.weight, a.slant, a.width, a.postscriptName) <
             std::tie(b.weight, b.slant, b.width, b.postscriptName);
    });
}

std::vector<std::string> FontCatalog::familyNames() const {
  std::vector<std::string> names;
  for (const auto& [family, faces] : families_) names.push_back(family);
  // A platform family that is installed is already in the list and must not appear twice. An empty
  // catalogue lists none, in step with hasFamily.
  if (!families_.empty()) {
    for (const PlatformFamily& p : kPlatformFamilies)
      if (p.visible && !families_.contains(p.name)) names.push_back(p.name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  return names;
}

// The comparison is exact, unlike that of installedFaces: "helvetica neue" is not taken for the
// platform family.
bool FontCatalog::isPlatformFamily(const std::string& family) const {
  return std::any_of(std::begin(kPlatformFamilies), std::end(kPlatformFamilies),
                     [&](const PlatformFamily& p) { return family == p.name; });
}

bool FontCatalog::hasFamily(const std::string& family) const {
  return installedFaces(family) != nullptr || (isPlatformFamily(family) && !families_.empty());
}

const std::vector<FontFace>* FontCatalog::installedFaces(const std::string& family) const {
  // The exact spelling wins; otherwise the first family that matches without regard to case. The
  // pointer stays valid as long as the catalogue, because the table is fixed after load.
  if (auto it = families_.find(family); it != families_.end()) return &it->second;
  std::string wanted = lower(family);
  for (const auto& [name, faces] : families_)
    if (lower(name) == wanted) return &faces;
  return nullptr;
}

std::string FontCatalog::installedFamily(const std::string& family) const {
  // A family enters the table together with its first face, so front() exists. Its family field
  // gives the installed spelling for a request in another case.
  if (const auto* faces = installedFaces(family)) return faces->front().family;
  if (!isPlatformFamily(family) || families_.empty()) return {};
  // Held to the end, so that looking up, matching and storing are one step. The mutex is not
  // recursive: nothing called from here may call installedFamily again.
  std::lock_guard lock(mutex_);
  if (auto it = mapping_.find(family); it != mapping_.end()) return it->second;
  // The family the host installs for the platform's own (scripts/install-deps)
  // comes first, so text looks and measures alike on every machine, whatever
  // else is installed there.
  if (installedFaces(kHostFontFamily)) return mapping_[family] = kHostFontFamily;
  // Else ask fontconfig what it would draw this family with (its aliases map
  // e.g. Helvetica to a sans-serif family); fall back to any family.
  auto* config = static_cast<FcConfig*>(config_);
  std::string matched;
  // The system font's name is the platform's own, so the generic sans-serif is asked for in its
  // place. Other platform names are asked for as they are, so that fontconfig's aliases can apply.
  std::string request = family == kSystemFontFamily ? std::string("sans-serif") : family;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(request.c_str()));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  // FcFontMatch expects both substitutions done first: the configuration's rules, then the
  // defaults for what is still unset.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
    matched = patternString(match, FC_FAMILY);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  // The match can be a family load left out, such as a bitmap font, so it counts only when the
  // table has it.
  if (const auto* faces = installedFaces(matched); !faces) {
    // Prefer a family with a regular face of normal width.
    matched = families_.begin()->first;
    for (const char* candidate : {"DejaVu Sans", "Liberation Sans"})
      if (installedFaces(candidate)) {
        matched = candidate;
        break;
      }
  } else {
    matched = faces->front().family;
  }
  mapping_[family] = matched;
  return matched;
}

std::vector<FontFace> FontCatalog::faces(const std::string& family) const {
  const auto* faces = installedFaces(installedFamily(family));
  return faces ? *faces : std::vector<FontFace>{};
}

std::optional<FontFace> FontCatalog::bestFace(const std::string& family, uint32_t traits) const {
  const auto* faces = installedFaces(installedFamily(family));
  if (!faces || faces->empty()) return std::nullopt;
  // Other trait bits are dropped, or the equality test below could fail for a face that fits.
  traits &= kFontTraitBold | kFontTraitItalic;
  // Only an exact fit or the regular face: a family without a bold face does
  // not stand in an italic one for bold.
  const FontFace* best = nullptr;
  int bestScore = INT_MAX;
  // Bold asked of a family with just regular and italic finds nothing in the first pass and gives
  // regular in the second. Bold italic likewise falls to regular, even where a bold face exists.
  // Within a pass the trait bits agree, so the score weighs width, weight and slant alone.
  for (uint32_t wanted : {traits, 0u}) {
    for (const FontFace& face : *faces) {
      if (face.symbolicTraits() != wanted) continue;
      int score = faceScore(face, wanted);
      if (score < bestScore) best = &face, bestScore = score;
    }
    if (best) return *best;
  }
  // With bold faces alone, say, the nearest one is taken. The list is not empty and bestScore is
  // still INT_MAX, so best is set before it is dereferenced.
  for (const FontFace& face : *faces) {  // no regular face at all
    int score = faceScore(face, traits);
    if (score < bestScore) best = &face, bestScore = score;
  }
  return *best;
}

std::optional<FontFace> FontCatalog::faceOfWeight(const std::string& family, int weight, bool italic) const {
  const auto* faces = installedFaces(installedFamily(family));
  if (!faces || faces->empty()) return std::nullopt;
  // The slant is a filter only when some face meets it; otherwise all faces compete.
  bool slantFound = std::any_of(faces->begin(), faces->end(), [&](const FontFace& f) { return f.italic() == italic; });
  const FontFace* best = nullptr;
  int bestScore = INT_MAX;
  for (const FontFace& face : *faces) {
    if (slantFound && face.italic() != italic) continue;
    // Fontconfig's weights run from 0 to 215, so the weight part stays at 430 or less and a face
    // of normal width beats one of another width. For Light (50), a face of weight 40 scores 20
    // and one of weight 80 scores 60.
    int score = std::abs(face.weight - weight) * 2 + (face.width != 100 ? 1000 : 0);
    if (face.slant == FC_SLANT_OBLIQUE && italic) score += 1;  // italic before oblique
    if (score < bestScore) best = &face, bestScore = score;
  }
  return *best;
}

std::optional<FontCatalog::NamedFace> FontCatalog::faceNamed(const std::string& name) const {
  if (name.empty()) return std::nullopt;
  for (const auto& [family, faces] : families_)
    for (const FontFace& face : faces)
      if (face.postscriptName == name || face.fullName == name) return NamedFace{face.family, face};
  if (installedFaces(name) || isPlatformFamily(name)) {
    if (auto face = bestFace(name, 0)) {
      // A platform family is reported under its own name, whichever installed family draws it;
      // others get their installed spelling.
      std::string family = isPlatformFamily(name) ? name : installedFaces(name)->front().family;
      return NamedFace{family, *face};
    }
    return std::nullopt;
  }
  for (const PlatformFamily& p : kPlatformFamilies) {
    for (uint32_t traits = 0; traits < 4; ++traits) {
      // Names are generated and compared rather than parsed, so this lookup follows
      // platformFontName by itself. "HelveticaNeue-BoldItalic" matches at traits 3.
      if (platformFontName(p.name, traits) != name) continue;
      auto face = bestFace(p.name, traits);
      if (face) return NamedFace{p.name, *face};
      return std::nullopt;
    }
    for (const NamedWeight& w : kNamedWeights) {
      for (bool italic : {false, true}) {
        if (platformFontName(p.name, italic ? kFontTraitItalic : 0, w.weight) != name) continue;
        // The nearest weight may not be the one named: if "HelveticaNeue-Light" finds a face of
        // weight 40, Font reports it as "HelveticaNeue-UltraLight".
        auto face = faceOfWeight(p.name, w.weight, italic);
        if (face) return NamedFace{p.name, *face};
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::string FontCatalog::platformFontName(const std::string& family, uint32_t traits, int weight) {
  std::string name = compact(family);
  traits &= kFontTraitBold | kFontTraitItalic;
  // Weight matters only without the bold bit. Weight 50 with italic gives
  // "HelveticaNeue-LightItalic"; weight 80 has no named weight and falls through to the suffixes
  // below, where plain regular gets none.
  if (!(traits & kFontTraitBold)) {
    if (const NamedWeight* named = namedWeightOf(weight))
      return name + "-" + named->name + (traits & kFontTraitItalic ? "Italic" : "");
  }
  if (traits == kFontTraitBold) name += "-Bold";
  if (traits == kFontTraitItalic) name += "-Italic";
  if (traits == (kFontTraitBold | kFontTraitItalic)) name += "-BoldItalic";
  return name;
}

std::string FontCatalog::platformFaceName(uint32_t traits, int weight) {
  traits &= kFontTraitBold | kFontTraitItalic;
  // Follows the same choice as platformFontName, with a space between the words: "Light Italic"
  // for weight 50 with italic.
  if (!(traits & kFontTraitBold)) {
    if (const NamedWeight* named = namedWeightOf(weight))
      return std::string(named->name) + (traits & kFontTraitItalic ? " Italic" : "");
  }
  if (traits == kFontTraitBold) return "Bold";
  if (traits == kFontTraitItalic) return "Italic";
  if (traits == (kFontTraitBold | kFontTraitItalic)) return "Bold Italic";
  return "Regular";
}

}  // namespace ui
