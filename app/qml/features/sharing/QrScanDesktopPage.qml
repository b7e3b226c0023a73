import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Mirvo

// Reads a QR code from a picture the user picks (a screenshot or a photo of the other screen)
// and closes with its text; Back closes with nothing.
Rectangle {
    id: page
    objectName: "qrScanDesktopPage"

    readonly property bool ru: Ui41Host.russian
    property bool notFound: false
    // Closed with the text read, or undefined.
    signal finished(var text)

    function t(en, ruText) { return ru ? ruText : en; }
    function read(file) {
        const text = Ui41Host.decodeQrFile(file);
        if (text === "") {
            notFound = true;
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
        Caption41 {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            center: true
            text: page.t("Choose a picture with the QR code: a screenshot or a photo of the other device's screen.",
                         "Выберите картинку с QR-кодом: снимок экрана или фото экрана другого устройства.")
        }
        Btn41 {
            objectName: "qrScanPick"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            kind: Kit41.Pri
            icon: "qr"
            label: page.t("Choose a picture", "Выбрать картинку")
            tapAction: () => picker.open()
        }
        Banner41 {
            objectName: "qrScanNotFound"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: page.notFound
            kind: Kit41.Bad
            title: page.t("No QR code found in this picture.", "На картинке не найден QR-код.")
        }
        Item { Layout.fillHeight: true }
    }

    FileDialog {
        id: picker
        title: page.t("Picture with a QR code", "Картинка с QR-кодом")
        nameFilters: [page.t("Pictures", "Картинки") + " (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"]
        onAccepted: page.read("" + selectedFile)
    }
}
