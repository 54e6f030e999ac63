/*
 * Compares what the ELF reader says about real binaries with the output of readelf and nm, then
 * feeds it cut and altered files. toolFacts collects the tools' answers, and expectFactsMatchTools
 * holds them against two views of one binary: the file mapped from disk, and the image loaded in
 * this process, whose addresses are shifted by the load bias. Sections are looked up in the file
 * view, with the loaded view expected to have none. A file view reads from its mapping, so
 * DVCRMachOFileDestroy has to come after the last use of the view.
 */
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Libraries/CrashReporter/CrashTime/DVCRBytes.h"
#include "Libraries/CrashReporter/Images/DVCRElf.h"
#include "Libraries/CrashReporter/Images/tests/BuildIdText.h"
#include "Libraries/CrashReporter/tests/CrashReporterTest.h"

namespace dvcr_testing {
namespace {

// What the system's tools say about one ELF file.
struct ToolFacts {
  std::string buildID;       // readelf -n
  std::string machine;       // readelf -h, as the reader names it
  uint64_t ehFrame = 0;      // readelf -l, GNU_EH_FRAME's VirtAddr
  std::vector<uint64_t> functions;  // nm: defined text symbols
  std::string abiTag = "0.0.0";     // readelf -n, the ABI tag note's version
};

class ElfReaderTest : public CrashReporterTest {
 protected:
  // Gives the rest of the line after the label, without leading spaces: "Machine:   AArch64"
  // yields "AArch64". A missing label yields an empty string.
  static std::string field(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return {};
    at += label.size();
    size_t end = text.find('\n', at);
    // On a last line with no newline, `end` is npos and the length comes out larger than what is
    // left; substr then stops at the end of the text.
    std::string value = text.substr(at, end - at);
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }

  ToolFacts toolFacts(const std::string& file, bool dynamicSymbols) {
    ToolFacts facts;
    std::string notes = run("readelf -n '" + file + "'");
    facts.buildID = field(notes, "Build ID:");
    // A file with no ABI tag note keeps the default "0.0.0", the text the reader's zero version is
    // formatted as.
    if (std::string abi = field(notes, "OS: Linux, ABI:"); !abi.empty()) facts.abiTag = abi;
    std::string machine = field(run("readelf -h '" + file + "'"), "Machine:");
    facts.machine = machine == "Advanced Micro Devices X86-64" ? "x86_64" : machine == "AArch64" ? "arm64" : "unknown";
    // -W keeps each program header on one line, where the third field is the virtual address. A
    // file without this segment leaves `address` empty and stoull throws, so callers must pass
    // files that have one.
    std::istringstream program(run("readelf -lW '" + file + "' | grep GNU_EH_FRAME"));
    std::string type, offset, address;
    program >> type >> offset >> address;
    facts.ehFrame = std::stoull(address, nullptr, 16);
    // A stripped system library has only its dynamic symbols left, which nm reads with -D; the
    // test binary has the full table.
    std::istringstream symbols(run("nm " + std::string(dynamicSymbols ? "-D " : "") + "--defined-only '" + file + "'"));
    for (std::string line; std::getline(symbols, line);) {
      std::istringstream fields(line);
      std::string value, kind;
      // nm prints value, kind and name. "T" is a global and "t" a local symbol in the text
      // section; other kinds may lie outside the executable code.
      if (!(fields >> value >> kind) || (kind != "T" && kind != "t")) continue;
      facts.functions.push_back(std::stoull(value, nullptr, 16));
    }
    return facts;
  }

  // The file's facts, then the loaded image's, against the tools'.
  void expectFactsMatchTools(const std::string& file, const void* addressInImage, bool dynamicSymbols) {
    SCOPED_TRACE(file);
    ToolFacts tools = toolFacts(file, dynamicSymbols);
    // Guards against an empty comparison: at least 8 bytes of build id, and below at least one
    // function, or the checks in the loop could pass without testing anything.
    ASSERT_GE(tools.buildID.size(), 16u);
    ASSERT_FALSE(tools.functions.empty());

    DVCRMachOFile mapped;
    ASSERT_TRUE(DVCRMachOFileInitWithPath(&mapped, file.c_str()));
    DVCRElfImage fromFile;
    ASSERT_TRUE(DVCRElfImageFromFile(&mapped, &fromFile));
    DVCRElfImage loaded;
    ASSERT_TRUE(DVCRElfImageFromLoadedAddress(addressInImage, &loaded));

    for (const DVCRElfImage* image : {&fromFile, &loaded}) {
      SCOPED_TRACE(image->loaded ? "loaded" : "file");
      // The tools print link-time addresses, which the file view uses as they are. For the loaded
      // view the bias is added: a function at 0x1200 with a bias of 0x5000 must lie in the text
      // extent at 0x6200.
      uint64_t bias = image->loaded ? image->loadBias : 0;
      uint8_t uuid[16];
      ASSERT_TRUE(DVCRElfImageGetUUID(*image, uuid));
      EXPECT_EQ(DVCRNSDataToNSString(ns::Data(uuid, uuid + 16)), dvcr_testing::uuidOfBuildId(tools.buildID));
      EXPECT_EQ(DVCRElfImageGetArchitectureName(*image), tools.machine);
      EXPECT_EQ(DVCRElfImageGetEHFrameAddress(*image), tools.ehFrame + bias);
      auto text = DVCRElfImageGetTextExtent(*image);
      ASSERT_TRUE(text);
      for (uint64_t function : tools.functions) {
        ASSERT_GE(function + bias, text->start) << std::hex << function;
        // The extent is half-open: a function may sit at its start but not at start + size.
        ASSERT_LT(function + bias, text->start + text->size) << std::hex << function;
      }
      EXPECT_FALSE(DVCRElfImageGetEncrypted(*image));
      DVCRMachOVersion version = DVCRElfImageGetMinimumOSVersion(*image);
      EXPECT_EQ(DVCRMachOFormatVersion(&version), tools.abiTag);
      version = DVCRElfImageGetSDKVersion(*image);
      EXPECT_EQ(DVCRMachOFormatVersion(&version), "0.0.0");
    }
    auto loadedText = DVCRElfImageGetTextExtent(loaded);
    EXPECT_GE(reinterpret_cast<uint64_t>(addressInImage), loadedText->start);
    DVCRMachOFileDestroy(&mapped);
  }
};

TEST_F(ElfReaderTest, TestBinaryFactsMatchTheSystemTools) {
  char self[4096] = {};
  // readlink writes no terminator, so the zeroed array and the byte held back supply one. The link
  // is resolved here because the tools run as separate processes, in which /proc/self/exe would
  // name the tool.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  expectFactsMatchTools(self, reinterpret_cast<const void*>(&DVCRElfImageGetUUID), false);

  DVCRElfImage current, byAddress;
  ASSERT_TRUE(DVCRElfImageGetCurrent(&current));
  // This function is linked into the test binary, so looking up its address must find the same
  // image as DVCRElfImageGetCurrent.
  ASSERT_TRUE(DVCRElfImageFromLoadedAddress(reinterpret_cast<const void*>(&DVCRElfImageGetUUID), &byAddress));
  EXPECT_EQ(current.loadBias, byAddress.loadBias);
  EXPECT_EQ(current.header, byAddress.header);
}

TEST_F(ElfReaderTest, SystemLibraryFactsMatchTheSystemTools) {
  void* handle = ::dlopen("libz.so.1", RTLD_NOW);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  void* symbol = ::dlsym(handle, "zlibVersion");
  ASSERT_NE(symbol, nullptr);
  Dl_info info;
  ASSERT_NE(::dladdr(symbol, &info), 0);
  char resolved[4096];
  // The loader's name is usually a symbolic link to a versioned file; the tools and the reader are
  // both given the file it leads to.
  ASSERT_NE(::realpath(info.dli_fname, resolved), nullptr);
  expectFactsMatchTools(resolved, symbol, true);
  ::dlclose(handle);
}

// Sections are read from the file: each as `readelf -S` lists it; none of
// a loaded image (its section headers are not loaded) or of a name the
// file lacks. Names are whole: ".eh_frame" is not the ".eh_frame_hdr"
// before it, nor ".init_array" the ".init" before it.
TEST_F(ElfReaderTest, SectionsAreFoundByNameAsReadelfListsThem) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // sed removes the "[ 5] " index column. The space inside the bracket of a one-digit index would
  // otherwise split it into two fields and shift the rest against two-digit rows.
  std::istringstream listing(run(std::string("readelf -SW '") + self + "' | sed -n 's/^ *\\[ *[0-9]*\\] //p'"));
  struct Listed {
    uint64_t address, offset, size;
  };
  std::map<std::string, Listed> listed;
  for (std::string line; std::getline(listing, line);) {
    std::istringstream fields(line);
    std::string name, type, address, offset, size;
    // Section 0 has no name, so its fields move up by one and it lands under "NULL" with zeros, a
    // key that is not looked up.
    if (!(fields >> name >> type >> address >> offset >> size)) continue;
    // A NOBITS section such as .bss has a size in its header but no bytes in the file, so the
    // reader is expected to report 0 for it.
    listed[name] = {std::stoull(address, nullptr, 16), std::stoull(offset, nullptr, 16),
                    type == "NOBITS" ? 0 : std::stoull(size, nullptr, 16)};
  }
  DVCRMachOFile mapped;
  ASSERT_TRUE(DVCRMachOFileInitWithPath(&mapped, self));
  DVCRElfImage file, loaded;
  ASSERT_TRUE(DVCRElfImageFromFile(&mapped, &file));
  ASSERT_TRUE(DVCRElfImageGetCurrent(&loaded));
  for (const char* name :
       {".text", ".symtab", ".strtab", ".note.ABI-tag", ".eh_frame_hdr", ".eh_frame", ".init", ".init_array", ".bss"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(listed.contains(name));
    DVCRElfSection section;
    ASSERT_TRUE(DVCRMachOSectionInfo(file, name, &section));
    EXPECT_EQ(section.address, listed[name].address);
    EXPECT_EQ(section.offset, listed[name].offset);
    EXPECT_EQ(section.size, listed[name].size);
    EXPECT_FALSE(DVCRMachOSectionInfo(loaded, name, &section));
  }
  DVCRElfSection symbols, strings;
  ASSERT_TRUE(DVCRMachOSectionInfo(file, ".symtab", &symbols));
  // A symbol table's link field is the index of its string table, so following it from .symtab
  // must lead to .strtab without a search by name.
  ASSERT_TRUE(DVCRElfSectionAt(file, symbols.link, &strings));
  EXPECT_EQ(strings.offset, listed[".strtab"].offset);
  DVCRElfSection none;
  EXPECT_FALSE(DVCRMachOSectionInfo(file, ".no-such-section", &none));
  EXPECT_FALSE(DVCRMachOSectionInfo(file, ".eh_fr", &none));  // only the start of names the file has
  EXPECT_FALSE(DVCRMachOSectionInfo(file, ".symtab.x", &none));
  EXPECT_FALSE(DVCRMachOSectionInfo(file, nullptr, &none));
  // An index beyond the section table must be refused, not used to compute an address.
  EXPECT_FALSE(DVCRElfSectionAt(file, 0xFFFF, &none));
  DVCRMachOFileDestroy(&mapped);
}

TEST_F(ElfReaderTest, NoImageHoldsAStrayAddress) {
  DVCRElfImage image;
  EXPECT_FALSE(DVCRElfImageFromLoadedAddress(nullptr, &image));
  EXPECT_FALSE(DVCRElfImageFromLoadedAddress(reinterpret_cast<const void*>(0x10), &image));
}

// Calls the readers for their memory accesses; apart from whether a UUID was found, the results
// are dropped. Stopping when no image can be made is a normal outcome for a short prefix.
void readAllFacts(const DVCRMachOFile& file, bool* hasUUID) {
  DVCRElfImage image;
  *hasUUID = false;
  if (!DVCRElfImageFromFile(&file, &image)) return;
  uint8_t uuid[16];
  *hasUUID = DVCRElfImageGetUUID(image, uuid);
  DVCRElfImageGetArchitectureName(image);
  DVCRElfImageGetTextExtent(image);
  DVCRElfImageGetEHFrameAddress(image);
  DVCRElfImageGetMinimumOSVersion(image);
  DVCRElfSection section;
  if (DVCRMachOSectionInfo(image, ".symtab", &section)) DVCRElfSectionAt(image, section.link, &section);
}

TEST_F(ElfReaderTest, TruncatedAndHostileFilesAreReadOnlyWithinTheirBytes) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  DVCRMachOFile mapped;
  ASSERT_TRUE(DVCRMachOFileInitWithPath(&mapped, self));
  const auto* bytes = static_cast<const uint8_t*>(mapped.mappedFile);
  // Headers, program headers and the notes lie in the first pages.
  size_t limit = std::min<uint64_t>(mapped.mappedSize, 8192);
  bool sawUUID = false;
  // Tries each length from 0 to the limit, so a cut falls at each byte of the headers, the
  // program-header table and the notes within it. Every length gets a new buffer that ends exactly
  // where the prefix does.
  for (size_t length = 0; length <= limit; ++length) {
    GuardedBuffer copy(bytes, length);
    // The bytes belong to the buffer, so this hand-made file is not passed to
    // DVCRMachOFileDestroy; only `mapped` is.
    DVCRMachOFile prefix{-1, length, copy.data()};
    bool hasUUID = false;
    readAllFacts(prefix, &hasUUID);
    sawUUID = sawUUID || hasUUID;
  }
  EXPECT_TRUE(sawUUID) << "a long enough prefix holds the build id";

  // A program-header table reaching past the end, and a note whose name
  // size runs past its segment.
  GuardedBuffer hostile(bytes, limit);
  DVCRMachOFile file{-1, limit, hostile.data()};
  Elf64_Ehdr header;
  memcpy(&header, bytes, sizeof header);
  // 0xFFFF entries of 56 bytes need 3,669,960 bytes, while the copy holds at most 8,192.
  Elf64_Half manyHeaders = 0xFFFF;
  memcpy(hostile.data() + offsetof(Elf64_Ehdr, e_phnum), &manyHeaders, sizeof manyHeaders);
  DVCRElfImage image;
  EXPECT_FALSE(DVCRElfImageFromFile(&file, &image));
  memcpy(hostile.data() + offsetof(Elf64_Ehdr, e_phnum), &header.e_phnum, sizeof header.e_phnum);
  // The true count is back, so the image is accepted. It is made before the notes are damaged, and
  // the later UUID call reads them from the same buffer.
  ASSERT_TRUE(DVCRElfImageFromFile(&file, &image));
  for (Elf64_Half i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    // Walks the untouched original, so the damage done to the copy can't affect which segments are
    // found. memcpy avoids relying on the alignment of the table.
    memcpy(&segment, bytes + header.e_phoff + i * header.e_phentsize, sizeof segment);
    if (segment.p_type != PT_NOTE || segment.p_offset + segment.p_filesz > limit) continue;
    // Near the top of 32 bits on purpose: added to a 12-byte note header and a 20-byte id in
    // 32-bit arithmetic, it would wrap to 0x10 and seem to fit.
    uint32_t hugeName = 0xFFFFFFF0;
    memcpy(hostile.data() + segment.p_offset, &hugeName, 4);  // first note's name size
  }
  uint8_t uuid[16];
  bool hasUUID = DVCRElfImageGetUUID(image, uuid);
  (void)hasUUID;  // found only if a later, sound note segment holds it; either way nothing was over-read
  DVCRMachOFileDestroy(&mapped);
}

}  // namespace
}  // namespace dvcr_testing
