/*
 * Reads build ids, ABI tags, text extents, unwind tables and sections from 64-bit little-endian
 * ELF images. One of the DVCRElfImageFrom... functions, or DVCRElfImageGetCurrent, first describes
 * an image, and the getters then work from that description. Its `loaded` flag picks the
 * addressing: file offsets bounded by fileSize for a mapped file, link-time addresses plus
 * loadBias for a loaded module. Section headers are used only for files. The description points
 * into the image and copies nothing from it, so the mapping must outlive it.
 */
#include "Libraries/CrashReporter/Images/DVCRElf.h"

#include <elf.h>
#include <link.h>

#include <cstring>

#include "Libraries/CrashReporter/CrashTime/DVCRSafeRead.h"

namespace {

constexpr uint32_t kNoteHeaderSize = 12;  // namesz, descsz, type
constexpr char kGNUNoteName[] = "GNU";    // with its NUL: 4 bytes

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. The 64-bit type matters, as a 32-bit
// size of 0xFFFFFFFF would wrap to 0 and pass the bounds checks.
uint64_t align4(uint64_t value) { return (value + 3) & ~uint64_t{3}; }

// Copies the entry because a table in a file may be unaligned, and steps by the image's own entry
// size, which can exceed the struct's. The index is not checked: it must be below
// programHeaderCount.
Elf64_Phdr programHeader(const DVCRElfImage& image, uint16_t index) {
  Elf64_Phdr header;
  memcpy(&header, image.programHeaders + static_cast<size_t>(index) * image.programHeaderSize, sizeof header);
  return header;
}

// Whether a loaded image maps the bytes [address, address + size) from its
// file: a segment the loader did not map must not be read.
bool isMappedFromFile(const DVCRElfImage& image, uint64_t address, uint64_t size) {
  for (uint16_t i = 0; i < image.programHeaderCount; ++i) {
    Elf64_Phdr load = programHeader(image, i);
    // Testing the size first keeps the subtraction from wrapping. For a segment at 0x1000 with
    // 0x200 file bytes, address 0x11F0 with size 0x10 fits exactly, and size 0x11 does not.
    // Addresses here are link-time ones, without the load bias.
    if (load.p_type == PT_LOAD && address >= load.p_vaddr && size <= load.p_filesz &&
        address - load.p_vaddr <= load.p_filesz - size)
      return true;
  }
  return false;
}

// The bytes of a segment as they can be read: from the file's mapping, or
// from memory, only when the segment lies inside it.
bool segmentBytes(const DVCRElfImage& image, const Elf64_Phdr& segment, const uint8_t** bytes, uint64_t* size) {
  if (image.loaded) {
    if (!isMappedFromFile(image, segment.p_vaddr, segment.p_memsz)) return false;
    *bytes = reinterpret_cast<const uint8_t*>(image.loadBias + segment.p_vaddr);
    *size = segment.p_memsz;
    return true;
  }
  // The offset is tested first so that fileSize - p_offset cannot wrap; adding offset and size
  // instead could overflow.
  if (segment.p_offset > image.fileSize || segment.p_filesz > image.fileSize - segment.p_offset) return false;
  *bytes = image.header + segment.p_offset;
  *size = segment.p_filesz;
  return true;
}

// The description of the first GNU note of `type` in one note segment;
// false when it holds none. A note that does not fit ends the walk.
bool gnuNoteInNotes(const uint8_t* notes, uint64_t size, uint32_t wanted, const uint8_t** found,
                    uint32_t* foundSize) {
  uint64_t at = 0;
  // `at` never passes `size`, so the subtraction cannot wrap: it moves only after both padded
  // lengths were found to fit. A note with a 4-byte name and a 20-byte description at 0 has its
  // name at 12, its description at 16 and its successor at 36.
  while (size - at >= kNoteHeaderSize) {
    uint32_t nameSize, descriptionSize, type;
    memcpy(&nameSize, notes + at, 4);
    memcpy(&descriptionSize, notes + at + 4, 4);
    memcpy(&type, notes + at + 8, 4);
    uint64_t name = at + kNoteHeaderSize;
    uint64_t description = name + align4(nameSize);
    // The order matters: `description` is known to lie within `size` only once the name has
    // passed.
    if (align4(nameSize) > size - name || align4(descriptionSize) > size - description) return false;
    // The owner's name is compared too, since other owners use the same type numbers for other
    // notes.
    if (type == wanted && nameSize == sizeof kGNUNoteName &&
        memcmp(notes + name, kGNUNoteName, sizeof kGNUNoteName) == 0) {
      *found = notes + description;
      *foundSize = descriptionSize;
      return true;
    }
    at = description + align4(descriptionSize);
  }
  return false;
}

// The same over every note segment of the image.
bool gnuNote(const DVCRElfImage& image, uint32_t type, const uint8_t** found, uint32_t* foundSize);

// Reads the first six bytes, which must be readable. Fields are later copied without byte
// swapping, so only little-endian images are accepted.
bool isSoundHeader(const uint8_t* header) {
  return memcmp(header, ELFMAG, SELFMAG) == 0 && header[EI_CLASS] == ELFCLASS64 && header[EI_DATA] == ELFDATA2LSB;
}

// Carries the request into the dl_iterate_phdr callback and the result back out. With `wantsFirst`
// set, the address is not looked at.
struct LoadedSearch {
  uintptr_t address = 0;
  bool wantsFirst = false;  // the executable is listed first
  DVCRElfImage* image = nullptr;
  bool found = false;
};

// Uses the loader's own program header table, so notes and extents can be read even when no sound
// ELF header is found; `header` then stays null.
void describeLoaded(const dl_phdr_info* info, DVCRElfImage* image) {
  *image = DVCRElfImage{};
  image->loaded = true;
  image->loadBias = info->dlpi_addr;
  image->programHeaders = reinterpret_cast<const uint8_t*>(info->dlpi_phdr);
  image->programHeaderCount = info->dlpi_phnum;
  image->programHeaderSize = sizeof(Elf64_Phdr);
  for (uint16_t i = 0; i < info->dlpi_phnum; ++i) {
    const Elf64_Phdr& segment = info->dlpi_phdr[i];
    // Only the segment that maps file offset 0 can begin with the ELF header, and its file bytes
    // must hold all of it.
    if (segment.p_type == PT_LOAD && segment.p_offset == 0 && segment.p_filesz >= sizeof(Elf64_Ehdr)) {
      const auto* header = reinterpret_cast<const uint8_t*>(info->dlpi_addr + segment.p_vaddr);
      if (isSoundHeader(header)) image->header = header;
      break;
    }
  }
}

int findLoaded(dl_phdr_info* info, size_t, void* context) {
  auto* search = static_cast<LoadedSearch*>(context);
  bool match = search->wantsFirst;
  for (uint16_t i = 0; !match && i < info->dlpi_phnum; ++i) {
    const Elf64_Phdr& segment = info->dlpi_phdr[i];
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // Compares the distance from the start, so an address just past the end is out. The memory
    // size counts, so an address in zero-filled data also finds its image.
    match = segment.p_type == PT_LOAD && search->address >= start && search->address - start < segment.p_memsz;
  }
  if (!match) return 0;
  describeLoaded(info, search->image);
  search->found = true;
  // A non-zero return stops dl_iterate_phdr, so the first match is kept.
  return 1;
}

// The callback fills in this local copy of the search, while the image is written through its
// pointer and stays untouched when nothing matches.
bool searchLoaded(LoadedSearch search) {
  if (search.image == nullptr) return false;
  dl_iterate_phdr(findLoaded, &search);
  return search.found;
}

bool gnuNote(const DVCRElfImage& image, uint32_t type, const uint8_t** found, uint32_t* foundSize) {
  for (uint16_t i = 0; i < image.programHeaderCount; ++i) {
    Elf64_Phdr segment = programHeader(image, i);
    if (segment.p_type != PT_NOTE) continue;
    const uint8_t* notes = nullptr;
    uint64_t size = 0;
    // A segment that is unmapped, malformed or without the wanted note does not end the search;
    // the next note segment is tried.
    if (segmentBytes(image, segment, &notes, &size) && gnuNoteInNotes(notes, size, type, found, foundSize)) return true;
  }
  return false;
}

}  // namespace

bool DVCRElfImageFromFile(const DVCRMachOFile* file, DVCRElfImage* image) {
  if (file == nullptr || image == nullptr || file->mappedFile == nullptr) return false;
  *image = DVCRElfImage{};
  const auto* header = static_cast<const uint8_t*>(file->mappedFile);
  uint64_t size = file->mappedSize;
  if (size < sizeof(Elf64_Ehdr) || !isSoundHeader(header)) return false;
  Elf64_Ehdr elf;
  memcpy(&elf, header, sizeof elf);
  // Checked once here so that programHeader can index the table freely. The cast avoids int
  // overflow: two 16-bit values multiply to nearly 2^32.
  if (elf.e_phentsize < sizeof(Elf64_Phdr) || elf.e_phoff > size ||
      static_cast<uint64_t>(elf.e_phnum) * elf.e_phentsize > size - elf.e_phoff)
    return false;
  image->header = header;
  image->fileSize = size;
  image->programHeaders = header + elf.e_phoff;
  image->programHeaderCount = elf.e_phnum;
  image->programHeaderSize = elf.e_phentsize;
  return true;
}

// Any address inside one of the image's loaded segments will do, not just its header.
bool DVCRElfImageFromLoadedAddress(const void* address, DVCRElfImage* image) {
  if (address == nullptr) return false;
  return searchLoaded(LoadedSearch{reinterpret_cast<uintptr_t>(address), false, image, false});
}

// Reads straight from `header` without asking the loader, so its first page must be mapped.
// `loadBias` is the difference between run-time and link-time addresses, not the header's address.
bool DVCRElfImageFromLoadedHeader(const void* header, uintptr_t loadBias, DVCRElfImage* image) {
  if (header == nullptr || image == nullptr) return false;
  const auto* bytes = static_cast<const uint8_t*>(header);
  if (!isSoundHeader(bytes)) return false;
  Elf64_Ehdr elf;
  memcpy(&elf, bytes, sizeof elf);
  // The first mapping starts with the headers and spans at least a page.
  constexpr uint64_t kHeaderPage = 4096;
  // With the table at offset 64 and 56-byte entries, 72 of them take 4,032 bytes and just fit in
  // the page; 73 are refused.
  if (elf.e_phentsize < sizeof(Elf64_Phdr) || elf.e_phoff > kHeaderPage ||
      static_cast<uint64_t>(elf.e_phnum) * elf.e_phentsize > kHeaderPage - elf.e_phoff)
    return false;
  *image = DVCRElfImage{};
  image->loaded = true;
  image->loadBias = loadBias;
  image->header = bytes;
  image->programHeaders = bytes + elf.e_phoff;
  image->programHeaderCount = elf.e_phnum;
  image->programHeaderSize = elf.e_phentsize;
  return true;
}

bool DVCRElfImageGetCurrent(DVCRElfImage* image) { return searchLoaded(LoadedSearch{0, true, image, false}); }

const char* DVCRElfImageGetArchitectureName(const DVCRElfImage& image) {
  // A loaded image keeps a null header when its first bytes were not a sound ELF header.
  if (image.header == nullptr) return "unknown";
  uint16_t machine;
  memcpy(&machine, image.header + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
  if (machine == EM_X86_64) return "x86_64";
  if (machine == EM_AARCH64) return "arm64";
  return "unknown";
}

bool DVCRElfImageGetUUID(const DVCRElfImage& image, uint8_t uuid[16]) {
  const uint8_t* id = nullptr;
  uint32_t size = 0;
  if (!gnuNote(image, NT_GNU_BUILD_ID, &id, &size) || size == 0) return false;
  memset(uuid, 0, 16);
  // A build id of 20 bytes is cut to its first 16, and one of 8 bytes is followed by eight zeros.
  // Without an id, `uuid` is not written.
  memcpy(uuid, id, size < 16 ? size : 16);
  return true;
}

DVCRMachOVersion DVCRElfImageGetMinimumOSVersion(const DVCRElfImage& image) {
  // Four words: the system (0 for Linux), then the kernel's major, minor
  // and patch numbers.
  const uint8_t* tag = nullptr;
  uint32_t size = 0;
  uint32_t words[4];
  // A missing or short tag gives an empty version, as does another system's. The words {0, 3, 2,
  // 0} give 3.2.0.
  if (!gnuNote(image, NT_GNU_ABI_TAG, &tag, &size) || size < sizeof words) return {};
  memcpy(words, tag, sizeof words);
  if (words[0] != ELF_NOTE_OS_LINUX) return {};
  return DVCRMachOVersion{words[1], words[2], words[3]};
}

bool DVCRMachOSectionInfo(const DVCRElfImage& image, const char* name, DVCRElfSection* section) {
  if (section == nullptr) return false;
  *section = DVCRElfSection{};
  if (name == nullptr || image.loaded || image.header == nullptr) return false;
  Elf64_Ehdr elf;
  memcpy(&elf, image.header, sizeof elf);
  DVCRElfSection names;
  // Section names are offsets into this string table, so without it no section can be found.
  if (!DVCRElfSectionAt(image, elf.e_shstrndx, &names)) return false;
  const size_t nameLength = strlen(name);
  for (uint32_t i = 0; i < elf.e_shnum; ++i) {
    DVCRElfSection candidate;
    // The name and its NUL must fit in what is left of the table: ".text" needs 6 bytes, so 5 or
    // fewer are skipped without being read.
    if (!DVCRElfSectionAt(image, i, &candidate) || candidate.nameOffset >= names.size ||
        names.size - candidate.nameOffset <= nameLength)
      continue;
    const char* candidateName = reinterpret_cast<const char*>(image.header + names.offset + candidate.nameOffset);
    // Comparing the NUL as well keeps ".text" from matching ".text.hot".
    if (memcmp(candidateName, name, nameLength + 1) == 0) {
      *section = candidate;
      return true;
    }
  }
  return false;
}

bool DVCRElfSectionAt(const DVCRElfImage& image, uint32_t index, DVCRElfSection* section) {
  if (section == nullptr) return false;
  *section = DVCRElfSection{};
  if (image.loaded || image.header == nullptr) return false;
  Elf64_Ehdr elf;
  memcpy(&elf, image.header, sizeof elf);
  const uint64_t size = image.fileSize;
  // The whole section table must lie in the file, not just the wanted entry.
  if (index >= elf.e_shnum || elf.e_shentsize < sizeof(Elf64_Shdr) || elf.e_shoff > size ||
      static_cast<uint64_t>(elf.e_shnum) * elf.e_shentsize > size - elf.e_shoff)
    return false;
  Elf64_Shdr header;
  memcpy(&header, image.header + elf.e_shoff + static_cast<uint64_t>(index) * elf.e_shentsize, sizeof header);
  // A section without file bytes (.bss) has none to read.
  const uint64_t bytes = header.sh_type == SHT_NOBITS ? 0 : header.sh_size;
  // Guarantees that offset and size stay inside the file, which DVCRMachOSectionInfo relies on
  // when it reads names.
  if (header.sh_offset > size || bytes > size - header.sh_offset) return false;
  *section = DVCRElfSection{header.sh_addr, bytes, header.sh_offset, header.sh_link, header.sh_name,
                            header.sh_entsize};
  return true;
}

std::optional<DVCRElfTextExtent> DVCRElfImageGetTextExtent(const DVCRElfImage& image) {
  std::optional<uint64_t> headerAddress;
  uint64_t end = 0;
  for (uint16_t i = 0; i < image.programHeaderCount; ++i) {
    Elf64_Phdr segment = programHeader(image, i);
    if (segment.p_type != PT_LOAD) continue;
    // The extent starts at the ELF header rather than at the code. With the header at 0 and an
    // executable segment at 0x1000 of 0x500 bytes, the size is 0x1500.
    if (segment.p_offset == 0 && !headerAddress) headerAddress = segment.p_vaddr;
    if ((segment.p_flags & PF_X) != 0 && segment.p_vaddr + segment.p_memsz > end)
      end = segment.p_vaddr + segment.p_memsz;
  }
  // Also covers an image without an executable segment, whose `end` is still 0.
  if (!headerAddress || end <= *headerAddress) return std::nullopt;
  uint64_t bias = image.loaded ? image.loadBias : 0;
  return DVCRElfTextExtent{*headerAddress + bias, end - *headerAddress};
}

std::optional<DVCRElfTextExtent> DVCRElfImageGetEHFrameSection(const DVCRElfImage& image) {
  std::optional<uint64_t> header = DVCRElfImageGetEHFrameAddress(image);
  if (!image.loaded || !header) return std::nullopt;
  // Version, three encodings, then the section's address, PC-relative
  // signed 32-bit in the only layout linkers write.
  uint8_t fixed[8];
  // The safe read makes an unreadable header an absent section rather than a fault.
  if (!DVCRReadMemory(reinterpret_cast<const void*>(*header), fixed, sizeof fixed) || fixed[0] != 1 ||
      fixed[1] != 0x1B)
    return std::nullopt;
  int32_t relative;
  memcpy(&relative, fixed + 4, sizeof relative);
  // The offset counts from its own field, 4 bytes into the header: a header at 0x2000 with 0x3C
  // gives 0x2040. Sign extension lets it point backwards: -0x1004 gives 0x1000.
  const uint64_t start = *header + 4 + static_cast<uint64_t>(static_cast<int64_t>(relative));
  for (uint16_t i = 0; i < image.programHeaderCount; ++i) {
    Elf64_Phdr segment = programHeader(image, i);
    if (segment.p_type != PT_LOAD) continue;
    const uint64_t begin = image.loadBias + segment.p_vaddr;
    const uint64_t end = begin + segment.p_memsz;
    // The header gives no length, so the end of the enclosing segment serves as an upper bound and
    // may take in bytes after the section.
    if (start >= begin && start < end) return DVCRElfTextExtent{start, end - start};
  }
  return std::nullopt;
}

std::optional<uint64_t> DVCRElfImageGetEHFrameAddress(const DVCRElfImage& image) {
  for (uint16_t i = 0; i < image.programHeaderCount; ++i) {
    Elf64_Phdr segment = programHeader(image, i);
    // A link-time address for a file, a run-time one for a loaded image. Nothing here checks that
    // it can be read.
    if (segment.p_type == PT_GNU_EH_FRAME) return segment.p_vaddr + (image.loaded ? image.loadBias : 0);
  }
  return std::nullopt;
}
