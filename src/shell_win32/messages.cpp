/*
 * Tells the user, in ownerless dialogs, why the window cannot be shown. Each public function picks
 * the texts, the icon and whether links work, then passes them to one helper that tries a task
 * dialog and falls back to a message box. The calls block until the user closes the dialog.
 */
#include "shell_win32/messages.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>

#include "logging/log.hpp"
#include "shell/shell_texts.hpp"
#include "wide_text_win32.hpp"

namespace zelvane::shell_win32 {

namespace {

constexpr const wchar_t* kTitle = L"Zelvane";
constexpr const wchar_t* kRuntimeMissing = L"Zelvane needs the Microsoft Edge WebView2 Runtime";
constexpr const wchar_t* kRuntimeWhere =
    L"The window of Zelvane is shown by the Microsoft Edge WebView2 Runtime, which is not "
    L"installed on this computer.\n\n"
    L"Get it free from Microsoft at "
    L"<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"
    L"https://developer.microsoft.com/microsoft-edge/webview2/</a> (the Evergreen Runtime), "
    L"install it, then start Zelvane again.";

constexpr const wchar_t* kAlreadyRunning = L"Zelvane is already running for you";
constexpr const wchar_t* kAlreadyRunningWhere =
    L"It runs in another of your sessions on this computer, or it is not answering, so its "
    L"window cannot be brought here.\n\n"
    L"Close Zelvane there (or wait for it to answer), then start it again.";

// For a clicked link, lparam holds the address from its href. Other notifications get S_OK too,
// which lets the OK button close the dialog.
HRESULT CALLBACK open_links(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    ::ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr,
                    SW_SHOWNORMAL);
  }
  return S_OK;
}

void show(HWND owner, const wchar_t* instruction, const std::wstring& content, PCWSTR icon,
          bool links) {
  TASKDIALOGCONFIG dialog{};
  dialog.cbSize = sizeof dialog;
  dialog.hwndParent = owner;
  // Without the hyperlink flag the content is shown literally, so angle brackets in a build
  // failure's reason are not read as markup.
  dialog.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (links ? TDF_ENABLE_HYPERLINKS : 0);
  dialog.dwCommonButtons = TDCBF_OK_BUTTON;
  dialog.pszWindowTitle = kTitle;
  dialog.pszMainIcon = icon;
  dialog.pszMainInstruction = instruction;
  dialog.pszContent = content.c_str();
  dialog.pfCallback = links ? open_links : nullptr;
  // The instruction may be null, as for a build failure, and must not reach std::wstring that way.
  if (FAILED(::TaskDialogIndirect(&dialog, nullptr, nullptr, nullptr))) {
    // Without the common controls' dialog, the plainest one says it as well.
    std::wstring text = std::wstring(instruction ? instruction : L"") + L"\n\n" + content;
    ::MessageBoxW(owner, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
  }
}

}  // namespace

void show_runtime_missing() {
  // Logged first, since the dialog holds this thread until it is closed.
  log::warning("no WebView2 Runtime is installed; Zelvane cannot show its window");
  show(nullptr, kRuntimeMissing, kRuntimeWhere, TD_ERROR_ICON, true);
}

void show_already_running() {
  show(nullptr, kAlreadyRunning, kAlreadyRunningWhere, TD_INFORMATION_ICON, false);
}

void show_build_failure(const std::string& reason) {
  std::string text = std::string(shell::kBuildFailure) + ": " + reason;
  // Written and flushed before the dialog opens, so the reason is readable on standard error while
  // the dialog still waits.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  show(nullptr, nullptr, platform::to_wide(text), TD_ERROR_ICON, false);
}

}  // namespace zelvane::shell_win32
