// Finding the serial adapters: a fake /dev and /sys tree in a temporary folder, laid out as
// the kernel and udev lay them out for a USB serial adapter.
#include "platform/serialdevice/DeviceScan.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace granolux;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The target is stored as given, so a relative one is resolved from the folder that holds the
// link, not from the working directory.
void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(target, at);
}

// A USB device at sysfs folder usb (relative to /sys/devices) with an interface that carries
// tty ttyName, linked from /sys/class/tty and /dev/serial/by-id as the kernel and udev do.
void addUsbAdapter(const fs::path& root, const std::string& usb, const std::string& ttyName,
                   const std::string& byIdName, const std::string& maker,
                   const std::string& product, const std::string& serial) {
    const fs::path device = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usb;
    writeFile(device / "idVendor", "0403\n");
    writeFile(device / "manufacturer", maker + "\n");
    writeFile(device / "product", product + "\n");
    // Without a serial there is no file at all, rather than an empty one.
    if (!serial.empty()) {
        writeFile(device / "serial", serial + "\n");
    }
    // For usb "1-2" and ttyUSB0 this is .../usb1/1-2/1-2:1.0/ttyUSB0, so the USB strings lie two
    // folders above the port.
    const fs::path port = device / (usb + ":1.0") / ttyName;
    fs::create_directories(port / "tty" / ttyName);
    link(root / "sys/class/tty" / ttyName,
         fs::relative(port / "tty" / ttyName, root / "sys/class/tty"));
    // Three steps up from port/tty/ttyUSB0 is the interface folder, so the link leads back to the
    // port itself.
    link(port / "tty" / ttyName / "device", "../../../" + ttyName);
    writeFile(root / "dev" / ttyName, "");
    fs::create_directories(root / "dev/serial/by-id");
    // Two steps up from dev/serial/by-id is dev, so the link stays inside the temporary tree.
    fs::create_symlink("../../" + ttyName, root / "dev/serial/by-id" / byIdName);
}

} // namespace

class tst_DeviceScan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findsAdaptersWithTheirUsbStrings();
    void noByIdFolderMeansNoDevices();
    void accessProblem_data();
    void accessProblem();
};

void tst_DeviceScan::findsAdaptersWithTheirUsbStrings() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    addUsbAdapter(root, "1-2", "ttyUSB0", "usb-FTDI_FT232R_USB_UART_A1234567-if00-port0", "FTDI",
                  "FT232R USB UART", "A1234567");
    addUsbAdapter(root, "1-3", "ttyACM0", "usb-Acme_Scale_Link-if00", "Acme", "Scale Link", "");
    // A by-id name whose device node went away with the adapter, and one udev made for a
    // device without a sysfs entry of its own.
    fs::create_symlink("../../ttyUSB9", root / "dev/serial/by-id/usb-Gone-if00-port0");
    writeFile(root / "dev/ttyS4", "");
    // This target is absolute, unlike the others: followed by the file system it would leave the
    // temporary tree, yet the entry is expected as /dev/ttyS4 with no access problem.
    fs::create_symlink("/dev/ttyS4", root / "dev/serial/by-id/pci-Board_Serial");

    DeviceScanContext context;
    context.root = root.string();
    // Stands in for the permission check, as plain files cannot show a foreign group. It is given
    // paths with the root in front; an empty text means the device may be opened.
    context.accessProblem = [&](const std::string& path) {
        if (path == (root / "dev/ttyACM0").string()) {
            return DeviceAccessProblem(EACCES, "dialout");
        }
        return fs::exists(path) ? std::string() : DeviceAccessProblem(ENOENT, {});
    };
    const std::vector<SerialDeviceInfo> devices = ScanSerialDevices(context);
    // Two adapters, the dangling link and the board port. They are expected in the order of their
    // by-id names (pci-, usb-Acme, usb-FTDI, usb-Gone), not in the order they were made above.
    QCOMPARE(devices.size(), std::size_t(4));

    // Reported paths leave out the temporary root.
    QCOMPARE(devices[0].byIdPath, std::string("/dev/serial/by-id/pci-Board_Serial"));
    QCOMPARE(devices[0].devicePath, std::string("/dev/ttyS4"));
    QVERIFY(devices[0].manufacturer.empty());
    QVERIFY(devices[0].accessProblem.empty());

    QCOMPARE(devices[1].byIdPath, std::string("/dev/serial/by-id/usb-Acme_Scale_Link-if00"));
    QCOMPARE(devices[1].devicePath, std::string("/dev/ttyACM0"));
    QCOMPARE(devices[1].manufacturer, std::string("Acme"));
    QCOMPARE(devices[1].product, std::string("Scale Link"));
    // A missing serial file gives an empty string and does not drop the device.
    QVERIFY(devices[1].serial.empty());
    QVERIFY(QString::fromStdString(devices[1].accessProblem).contains("'dialout'"));

    QCOMPARE(devices[2].byIdPath, std::string("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_"
                                              "A1234567-if00-port0"));
    QCOMPARE(devices[2].devicePath, std::string("/dev/ttyUSB0"));
    QCOMPARE(devices[2].manufacturer, std::string("FTDI"));
    QCOMPARE(devices[2].product, std::string("FT232R USB UART"));
    QCOMPARE(devices[2].serial, std::string("A1234567"));
    QCOMPARE(DescribeSerialDevice(devices[2]),
             std::string("FTDI FT232R USB UART (A1234567), /dev/ttyUSB0"));

    // The dangling link stays in the list with its reason, so a scan result may name a device that
    // cannot be opened.
    QCOMPARE(devices[3].devicePath, std::string("/dev/ttyUSB9"));
    QCOMPARE(devices[3].accessProblem, std::string("the device is gone (no such device)"));
}

void tst_DeviceScan::noByIdFolderMeansNoDevices() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceScanContext context;
    context.root = dir.path().toStdString();
    // The root has neither dev nor sys, and the result is an empty list, not an exception.
    QVERIFY(ScanSerialDevices(context).empty());
}

void tst_DeviceScan::accessProblem_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("expected");
    // Error 0 gives an empty text even when a group is known; the group matters only together with
    // EACCES.
    QTest::newRow("may open") << 0 << "dialout" << "";
    QTest::newRow("not in the group")
        << EACCES << "dialout"
        << "permission denied: the device belongs to the group 'dialout'; add this user to it "
           "(sudo adduser $USER dialout) and log in again";
    QTest::newRow("group unknown") << EACCES << ""
                                   << "permission denied: this user may not open the device";
    // ENODEV gives the same text as ENOENT does in the scan test above.
    QTest::newRow("vanished") << ENODEV << "" << "the device is gone (no such device)";
    QTest::newRow("other") << EIO << "" << "Input/output error";
}

void tst_DeviceScan::accessProblem() {
    QFETCH(int, err);
    QFETCH(QString, group);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(DeviceAccessProblem(err, group.toStdString())), expected);
}

QTEST_GUILESS_MAIN(tst_DeviceScan)
#include "tst_device_scan.moc"
