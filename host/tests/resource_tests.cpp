// What the built kovrel.exe carries: its icon, manifest, version block, exports and the libraries
// it is bound to at load time.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>

#include "support.h"

using namespace kovrel::host::testing;

namespace {

#pragma pack(push, 2)
// One entry as stored in an RT_GROUP_ICON resource, 14 bytes long. Natural alignment would pad it
// to 16, so the 2-byte packing is needed. `id` names the RT_ICON resource that holds the pixels.
struct IconDirectoryEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
// The header takes 6 bytes and the entries follow at once, at offset 6. The array of one stands
// for `count` entries, so check `count` before reading them.
struct IconDirectory {
  WORD reserved, type, count;
  IconDirectoryEntry entries[1];
};
#pragma pack(pop)

// Each test maps the program anew and reads it through `at`, `directory` and `resource`. Pointers
// into the mapping end with `TearDown`.
class BuiltProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    _path = BuiltFile(KOVREL_HOST_PROGRAM).wstring();
    // Mapped as an image without binding its libraries: resources, exports and imports by address.
    _module = LoadLibraryExW(_path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    // A fatal failure here skips the test body but not `TearDown`, which is why that one checks
    // for null.
    ASSERT_NE(_module, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (_module) FreeLibrary(_module);
  }
  template <typename T>
  const T* at(DWORD rva) const {
    // Relative addresses inside a mapped image count from its base, which is what the module
    // handle is.
    return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(_module) + rva);
  }
  // Follows the DOS header's `e_lfanew` to the NT headers. The 64-bit layout is assumed, so this
  // reads a 64-bit program only.
  const IMAGE_DATA_DIRECTORY& directory(int index) const {
    const auto* dos = at<IMAGE_DOS_HEADER>(0);
    return at<IMAGE_NT_HEADERS64>(static_cast<DWORD>(dos->e_lfanew))->OptionalHeader.DataDirectory[index];
  }
  // Gives the raw bytes, zeros included, or an empty string when the resource is missing.
  // `FindResourceW` wants the name before the type, the reverse of the order here.
  std::string resource(const wchar_t* type, const wchar_t* name) const {
    HRSRC found = FindResourceW(_module, name, type);
    if (!found) return {};
    const auto* data = static_cast<const char*>(LockResource(LoadResource(_module, found)));
    return std::string(data, SizeofResource(_module, found));
  }

  std::wstring _path;
  HMODULE _module = nullptr;
};

}  // namespace

TEST_F(BuiltProgram, HasOneIconOf256PixelsAt32Bits) {
  const std::string group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(101));
  ASSERT_FALSE(group.empty());
  const auto* icons = reinterpret_cast<const IconDirectory*>(group.data());
  ASSERT_EQ(icons->count, 1);
  EXPECT_EQ(icons->entries[0].width, 0) << "0 stands for 256";
  EXPECT_EQ(icons->entries[0].height, 0);
  EXPECT_EQ(icons->entries[0].bitCount, 32);
  const std::string image = resource(RT_ICON, MAKEINTRESOURCEW(icons->entries[0].id));
  // Makes sure the header lies within the data before it is read in place.
  ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
  EXPECT_EQ(header->biWidth, 256);
  // An icon's bitmap header counts the colour rows and the mask rows together: 2 * 256 = 512.
  EXPECT_EQ(header->biHeight, 512) << "colour and mask";
  EXPECT_EQ(header->biBitCount, 32);
}

TEST_F(BuiltProgram, ManifestAsksForInvokerPerMonitorV2AndDeclaresTheFourSystems) {
  const std::string manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  for (const char* expected : {"level=\"asInvoker\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
                               "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                               "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
    // A plain text search, so a change of quoting or spacing in the manifest fails as well.
    EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
  }
}

TEST_F(BuiltProgram, VersionBlockNamesTheProgram) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(_path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(_path.c_str(), 0, size, block.data()));
  // `text` points into `block`, so it is copied out as UTF-8. A missing entry gives an empty
  // string, which fails the comparison by name.
  const auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) || !text) return std::string();
    return Utf8(text);
  };
  EXPECT_EQ(value(L"FileVersion"), "1.0.0+1");
  EXPECT_EQ(value(L"ProductVersion"), "1.0.0+1");
  EXPECT_EQ(value(L"FileDescription"), "kovrel");
  EXPECT_EQ(value(L"InternalName"), "kovrel");
  EXPECT_EQ(value(L"ProductName"), "kovrel");
  EXPECT_EQ(value(L"OriginalFilename"), "kovrel.exe");
}

TEST_F(BuiltProgram, ExportsTheFourCloudRegistrationsAndBindsTheFiveLibraries) {
  const IMAGE_DATA_DIRECTORY& exports = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
  ASSERT_NE(exports.VirtualAddress, 0u);
  const auto* exportDirectory = at<IMAGE_EXPORT_DIRECTORY>(exports.VirtualAddress);
  std::set<std::string> exported;
  // `AddressOfNames` leads to a table of relative addresses, each of which leads to a name, hence
  // the two nested lookups.
  for (DWORD i = 0; i < exportDirectory->NumberOfNames; ++i) {
    exported.insert(at<char>(at<DWORD>(exportDirectory->AddressOfNames)[i]));
  }
  // Comparing whole sets means an additional named export fails just as a missing one does.
  EXPECT_EQ(exported, (std::set<std::string>{"KovrelRegisterCloudAuthPlugin", "KovrelRegisterCloudCorePlugin",
                                             "KovrelRegisterCloudDatabasePlugin", "KovrelRegisterCloudStoragePlugin"}));

  std::set<std::string> imported;
  // The import table has no count; it ends with a descriptor whose fields are zero.
  for (const auto* entry = at<IMAGE_IMPORT_DESCRIPTOR>(directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
       entry->Name; ++entry) {
    std::string name = at<char>(entry->Name);
    // Library names may be stored in either case, so they are lowered before comparing. The
    // `unsigned char` matters because `tolower` is undefined for negative values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    imported.insert(name);
  }
  for (const char* library : {"kovrel_engine.dll", "kovrel_file_selector.dll", "kovrel_geolocation.dll",
                              "kovrel_permissions.dll", "kovrel_url_launcher.dll"}) {
    EXPECT_TRUE(imported.contains(library)) << library;
  }
  for (const std::string& name : imported) {
    EXPECT_TRUE(name.find("libstdc++") == std::string::npos && name.find("libgcc") == std::string::npos &&
                name.find("winpthread") == std::string::npos)
        << name << ": the MinGW runtime is linked in";
  }
}
