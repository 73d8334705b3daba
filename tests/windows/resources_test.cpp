// tolvane.exe's resources as Windows reads them: the version information Explorer's properties
// and the apps list show, and the icon in the sizes Explorer, the taskbar and the title bar pick.
#include <windows.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// The program beside the tests in the build, as wine sees the Linux path.
std::wstring ExePath() {
  // Wine maps drive Z: to the Linux root, so an absolute path needs only the drive in front and
  // its slashes turned: /b/x.exe becomes Z:\b\x.exe.
  std::wstring path = L"Z:";
  for (const char c : std::string(TOLVANE_EXE)) path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return path;
}

// `length` counts characters, not bytes, and for a version string it takes in the closing null.
// "2.2" comes with length 4, so the nulls are stripped before the value can equal a plain literal.
std::wstring Text(const void* data, UINT length) {
  const auto* text = static_cast<const wchar_t*>(data);
  std::wstring value(text, length);
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

TEST(ResourcesTest, TheVersionInformationNamesTheProgram) {
  const std::wstring exe = ExePath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version information (error " << GetLastError() << ")";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));

  // VerQueryValueW hands back pointers into `info` rather than copies, so the buffer must outlive
  // each of them and none is freed.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The major number sits in the high word and the minor in the low one, so 2.2 reads as
  // 0x00020002.
  EXPECT_EQ(fixed->dwFileVersionMS, (2u << 16) | 2u);
  EXPECT_EQ(fixed->dwProductVersionMS, (2u << 16) | 2u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // The language and code page the strings are under.
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Here the length is in bytes: four hold one pair of WORDs, language then code page, and only
  // the first pair is used.
  ASSERT_GE(length, 4u);
  wchar_t block[64];
  // Each half is padded to four hex digits, as the block's name requires: 0x0409 and 0x04B0 give
  // \StringFileInfo\040904b0\, ready for a string's name to be appended.
  swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } kStrings[] = {
      {L"ProductName", L"TOLVANE"},
      {L"ProductVersion", L"2.2"},
      {L"FileVersion", L"2.2"},
      {L"FileDescription", L"TOLVANE serial terminal"},
      {L"LegalCopyright", L"(C) 2026 The TOLVANE developers"},
      {L"CompanyName", L"The TOLVANE developers"},
      {L"OriginalFilename", L"tolvane.exe"},
  };
  for (const auto& string : kStrings) {
    const std::wstring key = std::wstring(block) + string.name;
    void* value = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), &value, &length))
        << "no " << std::string(key.begin(), key.end());
    EXPECT_EQ(Text(value, length), string.value) << std::string(key.begin(), key.end());
  }
}

// An icon group's directory as the resource holds it.
#pragma pack(push, 2)
struct GroupEntry {
  // Packed to 2, an entry takes 14 bytes; default alignment would pad it to 16, and every entry
  // after the first would be read from the wrong place.
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
struct GroupHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

TEST(ResourcesTest, TheIconHasTheSizesWindowsShows) {
  // Loaded as a data file, the program is mapped for its resources and none of its code runs.
  HMODULE exe = LoadLibraryExW(ExePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(exe, nullptr) << "error " << GetLastError();
  HRSRC group = FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr) << "no icon";
  const auto* header = static_cast<const GroupHeader*>(LockResource(LoadResource(exe, group)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->type, 1);
  // The entries follow the 6-byte header directly.
  const auto* entries = reinterpret_cast<const GroupEntry*>(header + 1);
  for (const int size : {16, 24, 32, 48, 256}) {
    bool found = false;
    for (WORD i = 0; i < header->count; ++i) {
      const GroupEntry& entry = entries[i];
      // A byte cannot hold 256, so the directory stores that width as 0.
      const int width = entry.width == 0 ? 256 : entry.width;
      if (width != size) continue;
      found = true;
      EXPECT_EQ(entry.bits, 32) << size;
      // Each image is there, whole, and is one Windows can draw.
      HRSRC image = FindResourceW(exe, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));
      ASSERT_NE(image, nullptr) << size;
      EXPECT_EQ(SizeofResource(exe, image), entry.bytes) << size;
      auto* bits = static_cast<BYTE*>(LockResource(LoadResource(exe, image)));
      HICON icon = CreateIconFromResourceEx(bits, entry.bytes, TRUE, 0x00030000, size, size, 0);
      EXPECT_NE(icon, nullptr) << size;
      if (icon != nullptr) DestroyIcon(icon);
    }
    EXPECT_TRUE(found) << "no " << size << " pixel icon";
  }
  // The header, entries and image bits all point into the mapped module, so it is released only
  // after the last use.
  FreeLibrary(exe);
}

}  // namespace
