// A program that crashes at once, as a test program or the application might:
// with the system's default error mode, so nothing it inherited keeps the
// crash from reaching a debugger or a dialog.

#include <windows.h>

int main() {
  ::SetErrorMode(0);
  ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  return 0;
}
