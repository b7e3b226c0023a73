import QtQuick
import QtWebEngine
import Mirvo

// The in-app browser of the payment page, on the process's one payment profile. Every navigation
// is asked of the page's state, which lets the provider's https pages through, hands bank
// applications to the system and notices the return address.
WebEngineView {
    id: view

    property SubscriptionPaymentBrowserState browserState: null
    // The window request this view shows (a nested page), else null.
    property var windowRequest: null
    // Told a window the payment page asks to open.
    property var openWindow: null

    // The shared profile, held untyped: it is made at run time by the page's engine layer.
    readonly property var sharedProfile: browserState.environment

    profile: sharedProfile
    settings.javascriptEnabled: true

    Component.onCompleted: {
        browserState.viewCreated();
        if (windowRequest)
            windowRequest.openIn(view);
        else if (browserState.startHtml !== "")
            loadHtml(browserState.startHtml, browserState.startBaseUrl);
        else if (String(browserState.startUrl) !== "")
            url = browserState.startUrl;
    }
    onNavigationRequested: (request) => {
        request.action = browserState.navigationRequested(request.url, request.isMainFrame)
            ? WebEngineNavigationRequest.AcceptRequest : WebEngineNavigationRequest.IgnoreRequest;
    }
    onLoadingChanged: (info) => {
        if (info.status === WebEngineView.LoadStartedStatus)
            browserState.loadStarted(info.url);
        else if (info.status === WebEngineView.LoadFailedStatus)
            browserState.loadFailed(true, info.errorDomain);
    }
    onNewWindowRequested: (request) => {
        const open = view.openWindow;
        if (typeof open === "function")
            open(request);
    }
    onWindowCloseRequested: browserState.close()
}
