/*
 * Carries the pane's lines into a text document and turns state changes into signals for the view.
 * The text and search setters only store their value until componentComplete() builds the first
 * state; after that each such change runs through apply(), which writes the document first and
 * then emits. Colours come from a highlighter that reads the model while rows are being written,
 * so m_state has to be up to date before the document is touched.
 */
#include "features/settings/log_pane_model.h"

#include "ui/list_kit41.h"
#include "ui/theme41.h"

#include <QColor>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace mirvo {

// Colours each row (one line of the log) as it is laid out, so a long log costs only what is
// appended or re-coloured.
class LogPaneHighlighter : public QSyntaxHighlighter {
public:
    LogPaneHighlighter(QTextDocument *document, const LogPaneModel &model) : QSyntaxHighlighter(document), m_model(model)
    {
    }

protected:
    void highlightBlock(const QString &line) override
    {
        const bool dark = Theme41::instance().dark();
        if (m_model.colourCoding()) {
            if (const std::optional<QRgb> colour = logLineColor(line, dark)) {
                QTextCharFormat coded;
                coded.setForeground(QColor::fromRgba(*colour));
                setFormat(0, int(line.size()), coded);
            }
        }
        const QList<LogPaneOccurrence> found = logPaneOccurrences(line, m_model.state().search());
        if (found.isEmpty())
            return;
        QColor amber = QColor::fromRgba(0xFFFFC107);
        amber.setAlphaF(0.45f);
        for (const LogPaneOccurrence &occurrence : found) {
            // setFormat() replaces the format of a range, so the one at the match's start serves
            // as the base; otherwise the rule's colour would be lost under the amber.
            QTextCharFormat marked = format(int(occurrence.start));
            marked.setBackground(amber);
            marked.setFontWeight(600);
            setFormat(int(occurrence.start), int(occurrence.length), marked);
        }
    }

private:
    const LogPaneModel &m_model;
};

LogPaneModel::LogPaneModel(QObject *parent) : QObject(parent)
{
    connect(&Theme41::instance(), &Theme41::darkChanged, this, [this] {
        if (m_highlighter)
            m_highlighter->rehighlight();
    });
}

LogPaneModel::~LogPaneModel()
{
    // The highlighter is a child of the document, which may live on, and holds a reference to this
    // model. If the document went first, the QPointer is null and the delete does nothing.
    delete m_highlighter.data();
}

QFont LogPaneModel::font() const
{
    QFont mono = kit41Font(11.5, 400, 0, QStringLiteral("monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    return mono;
}

void LogPaneModel::componentComplete()
{
    m_complete = true;
    // Built from both inputs at once, so the order in which QML set them does not matter.
    m_state = LogPaneState(m_pending.text, m_pending.search);
    writeAll();
    emit stateChanged();
    emit initialScrollRequested();
}

void LogPaneModel::setText(const QString &text)
{
    if (text == m_pending.text)
        return;
    m_pending.text = text;
    emit inputsChanged();
    apply();
}

void LogPaneModel::setSearchText(const QString &search)
{
    if (search == m_pending.search)
        return;
    m_pending.search = search;
    emit inputsChanged();
    apply();
}

void LogPaneModel::setColourCoding(bool on)
{
    if (on == m_colourCoding)
        return;
    m_colourCoding = on;
    emit inputsChanged();
    if (m_highlighter)
        m_highlighter->rehighlight();
}

void LogPaneModel::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    // The old document may live on and must not keep its highlighter. The new one is in place
    // before writeAll() fills the document, so rows are coloured as they arrive; before completion
    // the writing is left to componentComplete().
    delete m_highlighter.data();
    m_document = document;
    if (QTextDocument *text = textDocument())
        m_highlighter = new LogPaneHighlighter(text, *this);
    emit documentChanged();
    if (m_complete)
        writeAll();
}

QTextDocument *LogPaneModel::textDocument() const
{
    return m_document ? m_document->textDocument() : nullptr;
}

QString LogPaneModel::documentText() const
{
    const QTextDocument *text = textDocument();
    return text ? text->toPlainText() : QString();
}

void LogPaneModel::apply()
{
    if (!m_complete)
        return;
    const LogPaneState::Update update = m_state.setInputs(m_pending.text, m_pending.search);
    // The document is written before the signals below go out, so a handler that scrolls finds the
    // new rows in it.
    if (update.lines == LogPaneState::Update::Lines::rebuilt)
        writeAll();
    else if (update.lines == LogPaneState::Update::Lines::appended)
        appendRows(update.appendedFrom);
    emit stateChanged();
    if (update.scheduleInitialScroll)
        emit initialScrollRequested();
    if (update.followEnd)
        emit followEndRequested();
    if (update.scrollToMatch)
        scrollToCurrentMatch();
}

void LogPaneModel::writeAll()
{
    const QStringList rows = m_state.display() == LogPaneState::Display::lines ? m_state.visibleLines() : QStringList();
    // This is 0 while the hint or "No matches" is shown, though an empty document still has one
    // block; appendRows() relies on that difference.
    m_rowCount = int(rows.size());
    QTextDocument *document = textDocument();
    if (!document)
        return;
    document->setDocumentMargin(0);
    document->setDefaultFont(font());
    // Rows never wrap and every row has the same pitch, so a match's place is its row times the
    // pitch.
    document->setPlainText(rows.join(QLatin1Char('\n')));
    QTextCursor all(document);
    all.select(QTextCursor::Document);
    // setPlainText() has just made new blocks, so the fixed height has to be set again after it.
    QTextBlockFormat pitch;
    pitch.setLineHeight(LogPaneState::kRowPitch, QTextBlockFormat::FixedHeight);
    all.mergeBlockFormat(pitch);
}

void LogPaneModel::appendRows(int fromLine)
{
    const QStringList added = m_state.lines().mid(fromLine);
    QTextDocument *document = textDocument();
    // The first row cannot be appended: the leading line feed below would leave the empty block as
    // a blank row on top. Without a document, writeAll() only updates the count.
    if (m_rowCount == 0 || !document) {
        writeAll();
        return;
    }
    m_rowCount += int(added.size());
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    // Each line feed starts a block that takes over the row height of the one before. Adding "d"
    // and "e" inserts "\nd\ne" and raises the count by 2.
    end.insertText(QLatin1Char('\n') + added.join(QLatin1Char('\n')));
}

void LogPaneModel::scrollToCurrentMatch()
{
    if (const std::optional<double> offset = m_state.currentMatchOffset())
        emit scrollToOffsetRequested(*offset);
}

void LogPaneModel::resetSearchNavigation()
{
    const bool scroll = m_state.resetSearchNavigation();
    emit stateChanged();
    if (scroll)
        scrollToCurrentMatch();
}

void LogPaneModel::scrollToNextMatch()
{
    if (!m_state.nextMatch())
        return;
    emit stateChanged();
    scrollToCurrentMatch();
}

void LogPaneModel::scrollToPrevMatch()
{
    if (!m_state.prevMatch())
        return;
    emit stateChanged();
    scrollToCurrentMatch();
}

void LogPaneModel::userDragged(double distanceFromEnd)
{
    if (m_state.userDragged(distanceFromEnd))
        emit stateChanged();
}

void LogPaneModel::initialScrollDone()
{
    // From here on userDragged() can set the latch. No property depends on the pending flag, so no
    // signal is needed.
    m_state.initialScrollDone();
}

} // namespace mirvo
