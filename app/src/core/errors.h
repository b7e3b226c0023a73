#pragma once

// The program's error kinds with fixed message texts. Every one derives from AppError, whose
// what() is the message in UTF-8, so callers that only log can catch std::exception.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <exception>

namespace mirvo {

class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A text or document that does not have the expected form ("Invalid option ID").
class FormatException : public AppError {
public:
    using AppError::AppError;
};

// A caller's argument refused before anything was done; `name` names the argument when known.
class ArgumentError : public AppError {
public:
    explicit ArgumentError(QString message, QString name = {});
    const QString &name() const { return m_name; }

private:
    QString m_name;
};

// An operation asked for in a state that does not allow it ("Purchase quote expired").
class StateError : public AppError {
public:
    using AppError::AppError;
};

// A decoded value of the wrong type, or a required member that is absent.
class TypeError : public AppError {
public:
    using AppError::AppError;
};

// A wait that ran out; `duration` is the limit that was used up.
class TimeoutException : public AppError {
public:
    TimeoutException(QString message, std::chrono::milliseconds duration);
    std::chrono::milliseconds duration() const { return m_duration; }

private:
    std::chrono::milliseconds m_duration;
};

// A file or a store of record that did not take a write or a read.
class FileSystemException : public AppError {
public:
    using AppError::AppError;
};

} // namespace mirvo
