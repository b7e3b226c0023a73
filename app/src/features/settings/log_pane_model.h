#pragma once

// One log pane of the diagnostics page on screen: LogPaneState behind a read-only text edit.
// The model writes the shown lines straight into the edit's document (a log that grew gets its
// new lines appended, never a full reset), colours them with a syntax highlighter (access-log
// rules, search occurrences), and tells the QML pane when to jump to the end or to a match;
// the pane reports the user's drags. Created by LogPane.qml.

#include "features/settings/log_pane.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace mirvo {

class LogPaneHighlighter;

class LogPaneModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // Inputs, set by the viewer at every change.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY inputsChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY inputsChanged)
    Q_PROPERTY(bool colourCoding READ colourCoding WRITE setColourCoding NOTIFY inputsChanged)
    // The text edit's document the lines go into.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)

    // 0: the empty hint, 1: "No matches", 2: the lines.
    Q_PROPERTY(int display READ display NOTIFY stateChanged)
    Q_PROPERTY(int rowCount READ rowCount NOTIFY stateChanged)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY stateChanged)
    Q_PROPERTY(int matchPosition READ matchPosition NOTIFY stateChanged)
    // The row drawn as the current match, -1 for none.
    Q_PROPERTY(int currentMatchRow READ currentMatchRow NOTIFY stateChanged)
    Q_PROPERTY(bool scrolledAway READ scrolledAway NOTIFY stateChanged)
    Q_PROPERTY(double rowPitch READ rowPitch CONSTANT)
    Q_PROPERTY(double scrolledAwayDistance READ scrolledAwayDistance CONSTANT)
    // "monospace", 11.5 logical pixels.
    Q_PROPERTY(QFont font READ font CONSTANT)

public:
    explicit LogPaneModel(QObject *parent = nullptr);
    ~LogPaneModel() override;

    void classBegin() override { }
    void componentComplete() override;

    QString text() const { return m_pending.text; }
    void setText(const QString &text);
    QString searchText() const { return m_pending.search; }
    void setSearchText(const QString &search);
    bool colourCoding() const { return m_colourCoding; }
    void setColourCoding(bool on);
    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);

    int display() const { return int(m_state.display()); }
    int rowCount() const { return m_rowCount; }
    int matchCount() const { return m_state.matchCount(); }
    int matchPosition() const { return m_state.matchPosition(); }
    int currentMatchRow() const { return m_state.currentMatchRow(); }
    bool scrolledAway() const { return m_state.scrolledAway(); }
    double rowPitch() const { return LogPaneState::kRowPitch; }
    double scrolledAwayDistance() const { return LogPaneState::kScrolledAwayDistance; }
    QFont font() const;
    const LogPaneState &state() const { return m_state; }
    // The lines the document holds, one per row.
    QString documentText() const;

    // The viewer's search navigation.
    Q_INVOKABLE void resetSearchNavigation();
    Q_INVOKABLE void scrollToNextMatch();
    Q_INVOKABLE void scrollToPrevMatch();

    // The pane's reports: a user drag left the view this far before its end; the first jump to
    // the end landed.
    Q_INVOKABLE void userDragged(double distanceFromEnd);
    Q_INVOKABLE void initialScrollDone();
    // Whether a jump to the end is still wanted, and whether attempt `attempt` that found
    // nothing to scroll is tried again after the next frame.
    Q_INVOKABLE bool initialScrollWanted() const { return m_state.initialScrollWanted(); }
    Q_INVOKABLE bool retryInitialScroll(int attempt) const { return LogPaneState::retryInitialScroll(attempt); }
    // Whether following the end after an append still applies.
    Q_INVOKABLE bool followEndWanted() const { return !m_state.scrolledAway(); }

signals:
    void inputsChanged();
    void documentChanged();
    void stateChanged();
    // After the next frame: jump to the end (the first jump, attempt 0), follow the end after
    // an append, or animate to a match's offset.
    void initialScrollRequested();
    void followEndRequested();
    void scrollToOffsetRequested(double offset);

private:
    struct Inputs {
        QString text;
        QString search;
    };
    void apply();
    void writeAll();
    void appendRows(int fromLine);
    void scrollToCurrentMatch();
    QTextDocument *textDocument() const;

    LogPaneState m_state;
    Inputs m_pending;
    bool m_complete = false;
    bool m_colourCoding = false;
    int m_rowCount = 0;
    QPointer<QQuickTextDocument> m_document;
    // A child of the document it colours.
    QPointer<LogPaneHighlighter> m_highlighter;
};

} // namespace mirvo
