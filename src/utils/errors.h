#pragma once

#include <QString>
#include <exception>
#include <string>

// The errors our operations raise. Each carries a message and a display text; the display text is what
// failed launch steps, task output and message bars show. An error that wraps another puts the inner
// display text into its own message, so texts nest ("Exception: Protocol discovery failed: Exception: ...").
class VornError : public std::exception {
public:
    explicit VornError(QString message);
    [[nodiscard]] const QString& message() const { return m_message; }
    [[nodiscard]] virtual QString displayText() const = 0;
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// "Exception: " + message: the ordinary failure of an operation.
class Exception : public VornError {
public:
    using VornError::VornError;
    [[nodiscard]] QString displayText() const override;
};

// A time limit ran out; shown with its own label instead of "Exception: ".
class TimeoutException : public VornError {
public:
    using VornError::VornError;
    [[nodiscard]] QString displayText() const override;
};

// Text that is not valid JSON (or another format that failed to decode).
class FormatException : public VornError {
public:
    using VornError::VornError;
    [[nodiscard]] QString displayText() const override;
};

// Text that is not JSON we accept: malformed, a number out of range, nested too deep. Shown as
// "Invalid JSON format: " + the reason, wherever it surfaces (a project load, a launch's discovery).
class JsonFormatException : public FormatException {
public:
    using FormatException::FormatException;
    [[nodiscard]] QString displayText() const override;
};

// A value of the wrong type: a JSON member, a CBOR field.
class TypeError : public VornError {
public:
    using VornError::VornError;
    [[nodiscard]] QString displayText() const override;
};

// The file system refused something (read, write, create, list).
class FileSystemException : public VornError {
public:
    using VornError::VornError;
    [[nodiscard]] QString displayText() const override;
};

// An operation was called in a state where it cannot run.
class StateError : public VornError {
public:
    using VornError::VornError;
    [[nodiscard]] QString displayText() const override;
};

// The display text of any exception: ours by their own rule, anything else as "Exception: " + what().
[[nodiscard]] QString errorDisplayText(const std::exception& error);
// The same for the exception being handled right now (call inside a catch block).
[[nodiscard]] QString currentErrorDisplayText();
// A display text for the message bar: its first "Exception: " label removed (a label, not the tail of a
// longer word such as "TimeoutException: ").
[[nodiscard]] QString withoutExceptionLabel(QString text);
