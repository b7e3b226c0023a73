import QtQuick
import Mirvo

// The strip the vehicle crosses while smart connect searches: a walker, a scooter, a car, then a
// plane that takes off up and out of it once the tunnel is up. `departed` comes once, when the
// take-off has finished.
Item {
    id: strip
    objectName: "smartConnectJourney"

    property real progress: 0
    property bool departing: false
    signal departed()

    readonly property alias journey: model

    implicitHeight: 48
    clip: true

    SmartConnectJourney {
        id: model
        progress: strip.progress
        departing: strip.departing
        stripWidth: strip.width
        onDeparted: strip.departed()
    }

    TintedSprite {
        objectName: "journeySprite"
        x: model.spriteX
        y: model.spriteY
        width: model.spriteWidth
        height: model.spriteHeight
        rotation: model.rotation
        asset: model.asset
        color: Theme41.primary
    }
}
