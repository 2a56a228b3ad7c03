#pragma once
// The one seam through which every modal box of the program is shown. The program hands the
// Qt implementation down from where it is made; tests hand down a recording fake so nothing
// ever blocks on a dialog.
#include <string>
#include <vector>

namespace granolux {

enum class DialogKind { Error, Warning, Information, Confirmation };
enum class DialogButton { OK, Cancel, Yes, No, Save, Discard };

struct DialogRequest {
    DialogKind kind = DialogKind::Error;
    std::string caption; // 8-bit text in the locale's encoding
    std::string text;
    // Shown below the text, always (what a confirmation is about).
    std::string informative;
    // Shown on request below the text (the technical message behind a plain one).
    std::string details;
    std::vector<DialogButton> buttons{DialogButton::OK};
};

class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    // Shows the box modally and returns the button that closed it.
    virtual DialogButton show(const DialogRequest& request) = 0;
};

// Boxes written to standard error and answered with their first button: a program without a
// screen must not hang.
class StderrDialogs final : public DialogSeam {
public:
    DialogButton show(const DialogRequest& request) override;
};

} // namespace granolux
