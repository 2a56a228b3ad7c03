#pragma once
// The one seam through which every modal box of the program is shown. The program hands the
// Qt implementation down from where it is made; tests hand down a recording fake so nothing
// ever blocks on a dialog.
#include <functional>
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
    // When what the box tells happened ("raised at 01:02:03"), shown below its text; for a
    // box left open for hours, so the reader knows how old it is.
    std::string when;
};

class DialogSeam {
public:
    virtual ~DialogSeam() = default;
    // Shows the box modally and returns the button that closed it.
    virtual DialogButton show(const DialogRequest& request) = 0;

    // A box that does not wait: shown without a modal loop of its own, so boxes never nest,
    // and at most one per key. While the box of key is open a new notice of that key
    // replaces its text (and caption, details, time) instead of opening another. closed runs
    // once the box of this notice has gone (the user closed it, or it was withdrawn). The
    // fallback shows it as a modal box: seams without a screen answer at once anyway.
    virtual void notice(const std::string& key, const DialogRequest& request,
                        std::function<void()> closed = {}) {
        (void)key;
        show(request);
        if (closed) {
            closed();
        }
    }
    // True while the box of key is on the screen.
    virtual bool noticeOpen(const std::string& key) const {
        (void)key;
        return false;
    }
    // Closes the box of key, if open.
    virtual void withdraw(const std::string& key) { (void)key; }
};

// Boxes written to standard error and answered with their first button: a program without a
// screen must not hang.
class StderrDialogs final : public DialogSeam {
public:
    DialogButton show(const DialogRequest& request) override;
};

} // namespace granolux
