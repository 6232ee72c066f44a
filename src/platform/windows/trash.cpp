#include "platform/trash.h"

#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shobjidl.h>

#include "platform/windows/wide.h"

namespace tf::platform {

namespace {

// Watches the shell's delete: it says before each item whether that item goes to the recycle
// bin. An item it would destroy instead (a drive without a bin, a file too large for it) is
// refused, so the operation never deletes anything for good.
class RecycleOnly final : public IFileOperationProgressSink {
 public:
  bool refused = false;   // an item would have been deleted for good
  bool recycled = false;  // an item reached the recycle bin

  // IUnknown: the sink lives on the caller's stack for the whole operation.
  IFACEMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IFileOperationProgressSink) {
      *out = static_cast<IFileOperationProgressSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  IFACEMETHODIMP_(ULONG) AddRef() override { return 2; }
  IFACEMETHODIMP_(ULONG) Release() override { return 1; }

  IFACEMETHODIMP PreDeleteItem(DWORD flags, IShellItem*) override {
    if ((flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) == 0) {
      refused = true;
      return E_ABORT;
    }
    return S_OK;
  }
  IFACEMETHODIMP PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem* in_bin) override {
    if (SUCCEEDED(result) && in_bin) recycled = true;
    return S_OK;
  }

  IFACEMETHODIMP StartOperations() override { return S_OK; }
  IFACEMETHODIMP FinishOperations(HRESULT) override { return S_OK; }
  IFACEMETHODIMP PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                              IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                              IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                             IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP UpdateProgress(UINT, UINT) override { return S_OK; }
  IFACEMETHODIMP ResetTimer() override { return S_OK; }
  IFACEMETHODIMP PauseTimer() override { return S_OK; }
  IFACEMETHODIMP ResumeTimer() override { return S_OK; }
};

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

Trashed recycle(const std::filesystem::path& path) {
  Released<IFileOperation> op;
  if (FAILED(CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&op.p))))
    return Trashed::failed;
  // No dialog of any kind: a question the shell would ask is answered by the sink instead.
  if (FAILED(op.p->SetOperationFlags(FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE | FOF_NOCONFIRMATION |
                                     FOF_SILENT | FOF_NOERRORUI)))
    return Trashed::failed;
  Released<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(&item.p))))
    return Trashed::failed;
  RecycleOnly sink;
  if (FAILED(op.p->DeleteItem(item.p, &sink))) return Trashed::failed;
  const HRESULT done = op.p->PerformOperations();
  BOOL aborted = FALSE;
  (void)op.p->GetAnyOperationsAborted(&aborted);
  if (sink.refused) return Trashed::no_trash;
  if (FAILED(done) || aborted || !sink.recycled) return Trashed::failed;
  return Trashed::moved;
}

}  // namespace

Trashed move_to_trash(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return Trashed::failed;
  // The shell's file operations want a single-threaded apartment on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const Trashed result = recycle(path);
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

}  // namespace tf::platform
