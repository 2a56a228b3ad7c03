#pragma once
// The one seam through which every modal box of the program is shown. The program installs
// the Qt implementation; tests install a recording fake so nothing ever blocks on a dialog.
#include <string>
#include <vector>

namespace granolux {

enum class DialogKind { Error, Warning, Information, Confirmation };
enum class DialogButton { OK, Cancel, Yes, No, Save, Discard };

struct DialogRequest {
    DialogKind kind = DialogKind::Error;
    std::string caption; // 8-bit text in the locale's encoding
    std::string text;
    std::vector<DialogButton> buttons{DialogButton::OK};
};

class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    // Shows the box modally and returns the button that closed it.
    virtual DialogButton show(const DialogRequest& request) = 0;
};

// The installed seam; without one, boxes are written to standard error and answered with
// their first button (a program without a screen must not hang).
DialogSeam& dialogs();
// Installs a seam (not owned); nullptr restores the fallback. Returns the previous one.
DialogSeam* setDialogs(DialogSeam* seam);

} // namespace granolux
