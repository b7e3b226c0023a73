import QtQuick

Rectangle {
    color: "#101418"
}
