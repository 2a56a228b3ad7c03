#pragma once
// The Setup screen: the one editor of the settings. Filled from AppSettings each time it becomes
// the active window; "&Save" writes every control to the settings store and to AppSettings,
// re-applies the line settings through the silo window's Initscale and closes. Closing it any
// other way (the frame, Escape) with changes not saved asks whether to save them first.
#include "gui/setup/SetupEntries.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace granolux {

struct ProgramContext;

class TfmSetup : public QDialog {
    Q_OBJECT

public:
    // program: the settings edited, where they are stored, the boxes and the system facts.
    // initscale: the silo window's Initscale, called once a save has gone through.
    // screenWidth, screenHeight: the screen area the form is scaled for; by default the
    // system's (the program's system facts, else the primary screen's available width, and
    // that screen's available height). An injected width without a height scales by the
    // width alone.
    TfmSetup(ProgramContext& program, std::function<void()> initscale, QWidget* parent = nullptr,
             std::optional<int> screenWidth = std::nullopt,
             std::optional<int> screenHeight = std::nullopt);
    ~TfmSetup() override;

    // Fills the controls from the program's AppSettings; only ever selects and ticks.
    void FormActivate();
    // Saves and closes; raises at the first failure and leaves the window open.
    void btSaveClick();
    // The frame's close and Escape: unchanged controls close at once; changed ones ask
    // Save (saves, and stays open when the save fails), Discard or Cancel (stays open).
    void reject() override;
    // Whether the controls hold anything but what the first filling put in.
    bool HasUnsavedChanges() const;

    // The controls, in the order the form declares them.
    QGroupBox* GroupBox1 = nullptr; // "Scale Setup"
    QGroupBox* GroupBox2 = nullptr; // "Baud Rate"
    QRadioButton* rbBr4800 = nullptr;
    QRadioButton* rbBr9600 = nullptr;
    QRadioButton* rbBr19200 = nullptr;
    QRadioButton* rbBr2400 = nullptr;
    QRadioButton* rbBr1200 = nullptr;
    QComboBox* cbScaleMakeModel = nullptr;
    QPushButton* btSave = nullptr;
    QGroupBox* GroupBox3 = nullptr; // "Parity"
    QRadioButton* rbParityOdd = nullptr;
    QRadioButton* rbParityEven = nullptr;
    QRadioButton* rbParityNone = nullptr;
    QGroupBox* GroupBox4 = nullptr; // "Data Bits"
    QRadioButton* rb7DataBits = nullptr;
    QRadioButton* rb8DataBits = nullptr;
    QLabel* Label1 = nullptr;       // "Make/Model"
    QGroupBox* GroupBox5 = nullptr; // "Silo 1"
    QLineEdit* ebSilo1ID = nullptr;
    QLabel* Label2 = nullptr; // "ID"
    QLineEdit* ebSilo1Capacity = nullptr;
    QLabel* Label3 = nullptr; // "Capacity"
    QCheckBox* ckSilo1Enabled = nullptr;
    QGroupBox* GroupBox9 = nullptr; // "Logging "
    QLineEdit* ebLoggingInterval = nullptr;
    QLabel* Label10 = nullptr;       // "Logging Interval (Sec)"
    QGroupBox* GroupBox10 = nullptr; // "Serial Port"
    QRadioButton* rbCom3 = nullptr;
    QRadioButton* rbCom2 = nullptr;
    QRadioButton* rbCom1 = nullptr;
    QRadioButton* rbCom4 = nullptr;
    QLineEdit* ebSilo1LowLevel = nullptr;
    QLabel* Label12 = nullptr; // "Low Level"
    QCheckBox* ckSilo1Alarmenabled = nullptr;
    QGroupBox* GroupBox11 = nullptr; // "Remote Dial In"
    QLineEdit* ebRemoteDialInPhoneNumber = nullptr;
    QCheckBox* ckLoggingEnabled = nullptr;
    QLineEdit* ebSilo1Name = nullptr;
    QLabel* Label16 = nullptr; // "Name"
    // Silos 2 to 8: the box, its labels "ID", "Capacity", "Low Level", "Name", then the
    // controls.
    QGroupBox* GroupBox6 = nullptr; // "Silo 2"
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLineEdit* ebSilo2ID = nullptr;
    QLineEdit* ebSilo2Capacity = nullptr;
    QCheckBox* ckSilo2Enabled = nullptr;
    QLineEdit* ebSilo2LowLevel = nullptr;
    QCheckBox* ckSilo2AlarmEnabled = nullptr;
    QLineEdit* ebSilo2Name = nullptr;
    QGroupBox* GroupBox7 = nullptr; // "Silo 3"
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLineEdit* ebSilo3ID = nullptr;
    QLineEdit* ebSilo3Capacity = nullptr;
    QCheckBox* ckSilo3Enabled = nullptr;
    QLineEdit* ebSilo3LowLevel = nullptr;
    QCheckBox* ckSilo3AlarmEnabled = nullptr;
    QLineEdit* ebSilo3Name = nullptr;
    QGroupBox* GroupBox8 = nullptr; // "Silo 4"
    QLabel* Label15 = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QLineEdit* ebSilo4ID = nullptr;
    QLineEdit* ebSilo4Capacity = nullptr;
    QCheckBox* ckSilo4Enabled = nullptr;
    QLineEdit* ebSilo4LowLevel = nullptr;
    QCheckBox* ckSilo4AlarmEnabled = nullptr;
    QLineEdit* ebSilo4Name = nullptr;
    QGroupBox* GroupBox12 = nullptr; // "Silo 5"
    QLabel* Label20 = nullptr;
    QLabel* Label21 = nullptr;
    QLabel* Label22 = nullptr;
    QLabel* Label23 = nullptr;
    QLineEdit* ebSilo5ID = nullptr;
    QLineEdit* ebSilo5Capacity = nullptr;
    QCheckBox* ckSilo5Enabled = nullptr;
    QLineEdit* ebSilo5LowLevel = nullptr;
    QCheckBox* ckSilo5AlarmEnabled = nullptr;
    QLineEdit* ebSilo5Name = nullptr;
    QGroupBox* GroupBox13 = nullptr; // "Silo 6"
    QLabel* Label24 = nullptr;
    QLabel* Label25 = nullptr;
    QLabel* Label26 = nullptr;
    QLabel* Label27 = nullptr;
    QLineEdit* ebSilo6ID = nullptr;
    QLineEdit* ebSilo6Capacity = nullptr;
    QCheckBox* ckSilo6Enabled = nullptr;
    QLineEdit* ebSilo6LowLevel = nullptr;
    QCheckBox* ckSilo6AlarmEnabled = nullptr;
    QLineEdit* ebSilo6Name = nullptr;
    QGroupBox* GroupBox14 = nullptr; // "Silo 7"
    QLabel* Label28 = nullptr;
    QLabel* Label29 = nullptr;
    QLabel* Label30 = nullptr;
    QLabel* Label31 = nullptr;
    QLineEdit* ebSilo7ID = nullptr;
    QLineEdit* ebSilo7Capacity = nullptr;
    QCheckBox* ckSilo7Enabled = nullptr;
    QLineEdit* ebSilo7LowLevel = nullptr;
    QCheckBox* ckSilo7AlarmEnabled = nullptr;
    QLineEdit* ebSilo7Name = nullptr;
    QGroupBox* GroupBox15 = nullptr; // "Silo 8"
    QLabel* Label32 = nullptr;
    QLabel* Label33 = nullptr;
    QLabel* Label34 = nullptr;
    QLabel* Label35 = nullptr;
    QLineEdit* ebSilo8ID = nullptr;
    QLineEdit* ebSilo8Capacity = nullptr;
    QCheckBox* ckSilo8Enabled = nullptr;
    QLineEdit* ebSilo8LowLevel = nullptr;
    QCheckBox* ckSilo8AlarmEnabled = nullptr;
    QLineEdit* ebSilo8Name = nullptr;
    QLabel* Label36 = nullptr; // "Phone Number"
    QCheckBox* ckRemoteDialInEnabled = nullptr;
    QLabel* Label11 = nullptr; // "Scale Update Rate (Sec)"
    QLineEdit* ebScaleInterval = nullptr;

    // Where the controls of one silo box go (the layout's table).
    struct SiloBoxMembers {
        int top;
        QGroupBox* TfmSetup::*box;
        int boxNumber;
        std::array<QLabel * TfmSetup::*, 4> labels;
        std::array<int, 4> labelNumbers;
        QCheckBox* TfmSetup::*enabled;
        QCheckBox* TfmSetup::*alarmEnabled;
        QLineEdit* TfmSetup::*lowLevel;
        QLineEdit* TfmSetup::*id;
        QLineEdit* TfmSetup::*capacity;
        QLineEdit* TfmSetup::*name;
    };

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    struct SiloControls {
        QCheckBox* Enabled = nullptr;
        QCheckBox* AlarmEnabled = nullptr;
        QLineEdit* ID = nullptr;
        QLineEdit* Capacity = nullptr;
        QLineEdit* LowLevel = nullptr;
        QLineEdit* Name = nullptr;
    };

    void FormCreate();
    void ScaleSetupToScreen();
    void CreateControls(); // the layout (SetupLayout.cpp)
    SiloControls CreateSiloBox(int silo, const SiloBoxMembers& row);

    TSetupEntries ReadControls() const;
    void ShowEntries(const TSetupEntries& entries);

    ProgramContext& program_;
    std::function<void()> initscale_;
    std::optional<int> screenWidth_;
    std::optional<int> screenHeight_;
    std::optional<TSetupEntries> filled_;
    // The radio buttons of each group in the order of the values in SetupEntries.h.
    std::array<QRadioButton*, 4> portButtons_{};
    std::array<QRadioButton*, 5> baudRateButtons_{};
    std::array<QRadioButton*, 3> parityButtons_{};
    std::array<QRadioButton*, 2> dataBitsButtons_{};
    std::array<SiloControls, 8> silos_{};
};

} // namespace granolux
