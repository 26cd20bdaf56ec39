// The application object: settles the file name, elevation and the window classes, then runs
// the main dialog. There is no message loop after the dialog.
#pragma once

namespace mendaro {

class CMendaroApp {
 public:
  // Always false: the process ends when it returns.
  bool InitInstance();
};

}  // namespace mendaro
