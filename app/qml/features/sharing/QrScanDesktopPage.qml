import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Mirvo

// Reads a QR code from an image file the user picks (a screenshot or a photo of the other
// screen) and closes with its text; "Cancel" and Back close with nothing.
Rectangle {
    id: page
    objectName: "qrScanDesktopPage"

    readonly property bool ru: Ui41Host.russian
    // The dialog is open or a picture is being read: one pick at a time.
    property bool busy: false
    // Closed with the text read, or undefined.
    signal finished(var text)

    function t(en, ruText) { return ru ? ruText : en; }
    function pick() {
        if (busy)
            return;
        busy = true;
        picker.open();
    }
    function read(file) {
        const text = Ui41Host.decodeQrFile(file);
        busy = false;
        if (text === "") {
            notFound.restart();
            return;
        }
        finished(text);
    }

    color: Theme41.pal.bg

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        NavBar41 {
            Layout.fillWidth: true
            title: page.t("Scan QR code", "Сканировать QR-код")
            backLabel: page.t("Back", "Назад")
            backAction: () => page.finished(undefined)
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.maximumWidth: 560
            Layout.alignment: Qt.AlignHCenter
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme41.pal.text
            font: Kit41.font(16, 500)
            text: page.t("Choose an image file that contains a QR code with your subscription link.",
                         "Выберите файл изображения с QR-кодом ссылки на подписку.")
        }
        Btn41 {
            objectName: "qrScanPick"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(page.width - 48, Math.max(240, implicitWidth))
            kind: Kit41.Pri
            icon: page.busy ? "busy" : "qr"
            label: page.t("Choose image file", "Выбрать изображение")
            tapAction: page.busy ? null : () => page.pick()
        }
        Btn41 {
            objectName: "qrScanCancel"
            Layout.alignment: Qt.AlignHCenter
            kind: Kit41.Txt
            label: page.t("Cancel", "Отмена")
            tapAction: page.busy ? null : () => page.finished(undefined)
        }
        Item { Layout.fillHeight: true }
    }

    Timer {
        id: notFound
        interval: 2000
    }
    AppSnackBar {
        objectName: "qrScanNotFound"
        hostWidth: page.width
        hostHeight: page.height
        bottomMargin: 24
        shown: notFound.running
        text: page.t("QR code not found in image", "QR-код не найден на изображении")
        glyphIcon: "round_warning_amber"
        glyphColor: "#F57C00"
    }

    FileDialog {
        id: picker
        title: page.t("Scan QR code", "Сканировать QR-код")
        nameFilters: ["Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)"]
        onAccepted: page.read("" + selectedFile)
        onRejected: page.busy = false
    }
}
