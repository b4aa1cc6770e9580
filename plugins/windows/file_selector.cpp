// File selection on Windows: the system's file-open dialog, owned by the program's main window.
// The dialog runs its own modal loop on the UI thread, so the engine's timers and tasks go on
// while it is open.

#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "json_channel.h"
#include "kovrel/plugins/windows/plugins.h"

namespace {

using kovrel::plugins::windows::MethodResult;
using kovrel::plugins::windows::Utf16;
using kovrel::plugins::windows::Utf8;
using nlohmann::json;

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComHandle {
 public:
  ComHandle() = default;
  ~ComHandle() {
    if (_pointer) _pointer->Release();
  }
  // A copy would release the same reference twice.
  ComHandle(const ComHandle&) = delete;
  ComHandle& operator=(const ComHandle&) = delete;
  // For calls that store a new interface here. Use it only while the handle is empty: a pointer
  // already held would be overwritten without its Release.
  T** out() { return &_pointer; }
  T* operator->() const { return _pointer; }
  explicit operator bool() const { return _pointer != nullptr; }

 private:
  T* _pointer = nullptr;
};

// Arguments that are no object, an absent key and a value that is no string all read as empty,
// which callers take as "not given".
std::string textOf(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// One filter per group that names extensions; a group of MIME types alone cannot filter here.
struct FileType {
  // Shown in the dialog's type list; a group without a label shows its pattern instead.
  std::wstring label;
  std::wstring pattern;
};

// Extensions "png" and "jpg" with the label "Images" give the pattern "*.png;*.jpg" under that
// label. Malformed groups and entries are skipped without an error.
std::vector<FileType> fileTypesOf(const json& arguments) {
  std::vector<FileType> types;
  // The key is tested first because operator[] on a const json object must not be used with an
  // absent key.
  if (!arguments.is_object() || !arguments.contains("acceptedTypeGroups") || !arguments["acceptedTypeGroups"].is_array()) {
    return types;
  }
  for (const json& group : arguments["acceptedTypeGroups"]) {
    if (!group.is_object() || !group.contains("extensions") || !group["extensions"].is_array()) continue;
    std::wstring pattern;
    for (const json& extension : group["extensions"]) {
      if (!extension.is_string() || extension.get<std::string>().empty()) continue;
      if (!pattern.empty()) pattern += L";";
      pattern += L"*." + Utf16(extension.get<std::string>());
    }
    if (pattern.empty()) continue;
    std::wstring label = Utf16(textOf(group, "label"));
    types.push_back({label.empty() ? pattern : label, pattern});
  }
  return types;
}

// Climbs from the engine's content window to its top-level window, the one a modal dialog has to
// disable. Without a view the result is null and the dialog has no owner.
HWND ownerWindow(KovrelPluginRegistrarRef registrar) {
  KovrelViewRef view = KovrelPluginRegistrarGetView(registrar);
  HWND content = view ? static_cast<HWND>(KovrelViewGetNativeWindow(view)) : nullptr;
  return content ? GetAncestor(content, GA_ROOT) : nullptr;
}

MethodResult openFile(KovrelPluginRegistrarRef registrar, const json& arguments) {
  ComHandle<IFileOpenDialog> dialog;
  // COM must already be initialized on the calling thread; this function does not do it.
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(dialog.out())))) {
    return MethodResult::Error("dialogFailed", "the file dialog is not available");
  }
  FILEOPENDIALOGOPTIONS options = 0;
  // Reads the current options first so that the new flags add to the defaults instead of replacing
  // them.
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);

  const std::vector<FileType> types = fileTypesOf(arguments);
  if (!types.empty()) {
    std::vector<COMDLG_FILTERSPEC> specs;
    // The specs only point into the strings of `types`, which must stay alive and unchanged until
    // SetFileTypes returns.
    for (const FileType& type : types) specs.push_back({type.label.c_str(), type.pattern.c_str()});
    dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  }
  if (const std::wstring folder = Utf16(textOf(arguments, "initialDirectory")); !folder.empty()) {
    ComHandle<IShellItem> item;
    // A folder that cannot be resolved is passed over, and the dialog opens where it would by
    // default.
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(item.out())))) {
      dialog->SetFolder(item.operator->());
    }
  }
  if (const std::wstring confirm = Utf16(textOf(arguments, "confirmButtonText")); !confirm.empty()) {
    dialog->SetOkButtonLabel(confirm.c_str());
  }

  const HRESULT shown = dialog->Show(ownerWindow(registrar));
  // Cancelling is itself a failure code, so it must be tested before FAILED. It answers null, not
  // an error.
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return MethodResult::Success(nullptr);
  if (FAILED(shown)) return MethodResult::Error("dialogFailed", "the file dialog could not be shown");

  ComHandle<IShellItem> chosen;
  wchar_t* path = nullptr;
  // The second call runs only if the first succeeded, so `chosen` is not used while null.
  if (FAILED(dialog->GetResult(chosen.out())) || FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    return MethodResult::Error("readError", "the chosen item is not a file");
  }
  // The shell allocated the path, so it is copied and then freed with the COM allocator.
  const std::wstring fullPath = path;
  CoTaskMemFree(path);

  // Opened only to prove that the file can be read and to get its size. The wide sharing flags let
  // it open while another program is using it.
  HANDLE file = CreateFileW(fullPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size{};
  const bool readable = file != INVALID_HANDLE_VALUE && GetFileSizeEx(file, &size);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!readable) return MethodResult::Error("readError", "cannot read " + Utf8(fullPath));

  // "C:\docs\a.pdf" gives the name "a.pdf"; a path without a separator is used whole.
  const size_t slash = fullPath.find_last_of(L"\\/");
  return MethodResult::Success({{"name", Utf8(slash == std::wstring::npos ? fullPath : fullPath.substr(slash + 1))},
                                {"path", Utf8(fullPath)},
                                {"size", size.QuadPart}});
}

}  // namespace

// The handler keeps the registrar for later calls, so the registrar must stay valid as long as
// calls can arrive. The owner window is looked up anew for each dialog.
void KovrelRegisterFileSelectorPlugin(KovrelPluginRegistrarRef registrar) {
  kovrel::plugins::windows::SetJsonMethodHandler(registrar, "kovrel/file_selector",
                                                 [registrar](const std::string& method, const json& arguments) {
                                                   if (method == "openFile") return openFile(registrar, arguments);
                                                   return kovrel::plugins::windows::NotImplemented(method);
                                                 });
}
