#pragma once
// Which window activations count. Activating a form refills the Setup screen and reconnects
// the scale, as it did on the original platform when the focus came back from another window
// of the program (a closed box, the Setup or Log window, the silo window). Coming back from
// another application must do neither: it would drop unsaved typing and a reply in flight.
//
// The application object feeds ActivationRule with what it sees and marks each activation it
// delivers; a form asks ActivatedFromOutside(this) while it handles the activation.
#include <QObject>

namespace granolux {

class ActivationRule {
public:
    // The application stopped being the active one. stillShown: the window that was active
    // last is still on the screen (so the user went to another application, rather than a
    // box of ours closing on its way to the next window of ours).
    void applicationLeft(bool stillShown);
    // A window of this program becomes active: true when it comes from another application.
    bool windowActivated();

private:
    bool away_ = false;
};

// The activation that window is handling comes from another application.
bool ActivatedFromOutside(const QObject* window);
void markActivation(QObject* window, bool fromOutside);

} // namespace granolux
