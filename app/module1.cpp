#include "app/module1.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/app_state.h"

namespace tolmar {

namespace {

constexpr float kDefaultEdge = 100;
constexpr std::size_t kLongestFieldKept = 4096;  // a number never needs more; the rest is read past

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads the next comma-separated field. Leading spaces are skipped; a quoted field runs to the
// next quote and whatever follows it up to the delimiter is dropped; an unquoted field runs to a
// comma or the end of the line (CR LF, LF or CR). False when the file has no further field.
bool ReadField(std::FILE* file, std::string& field) {
    field.clear();
    int c = std::getc(file);
    while (c == ' ') c = std::getc(file);
    if (c == EOF) return false;
    auto keep = [&field](int ch) {
        if (field.size() < kLongestFieldKept) field += static_cast<char>(ch);
    };
    if (c == '"') {
        while ((c = std::getc(file)) != EOF && c != '"') keep(c);
        if (c == '"') c = std::getc(file);
        while (c != EOF && c != ',' && c != '\r' && c != '\n') c = std::getc(file);
    } else {
        while (c != EOF && c != ',' && c != '\r' && c != '\n') {
            keep(c);
            c = std::getc(file);
        }
    }
    if (c == '\r') {
        const int next = std::getc(file);
        if (next != '\n' && next != EOF) std::ungetc(next, file);
    }
    return true;
}

// A record's value as a window edge; false when the number does not fit a 32-bit float.
bool ReadEdge(std::FILE* file, float& edge) {
    std::string field;
    if (!ReadField(file, field)) return false;
    const double value = SettingsNumberValue(field);
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
        return false;
    }
    edge = static_cast<float>(value);
    return true;
}

}  // namespace

std::string SettingsPath(const std::string& folder) {
    return folder + static_cast<char>(std::filesystem::path::preferred_separator) + "tolmar.ini";
}

std::string SettingsNumberText(float value) {
    // The window never reports a position that is not finite; write the default edge instead.
    if (!std::isfinite(value)) value = kDefaultEdge;
    if (value == 0) return " 0";  // negative zero too
    char digits[32];
    const std::to_chars_result done =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 7);
    std::string text(digits, done.ptr);
    for (char& c : text) {
        if (c == 'e') c = 'E';
    }
    // No zero before the point: .5 and -.5.
    const std::size_t zero = text[0] == '-' ? 1 : 0;
    if (text.compare(zero, 2, "0.") == 0) text.erase(zero, 1);
    return text[0] == '-' ? text : " " + text;
}

double SettingsNumberValue(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';

    // Rebuilt in the one form from_chars reads whatever the field's form: 0<int>.<frac>e<exp>.
    std::string number = "0";
    bool anyDigit = false;
    bool nonZero = false;
    while (i < field.size() && IsDigit(field[i])) {
        anyDigit = true;
        nonZero = nonZero || field[i] != '0';
        number += field[i++];
    }
    if (i < field.size() && field[i] == '.') {
        number += field[i++];
        while (i < field.size() && IsDigit(field[i])) {
            anyDigit = true;
            nonZero = nonZero || field[i] != '0';
            number += field[i++];
        }
    }
    if (!anyDigit) return 0;
    bool exponentNegative = false;
    if (i < field.size() && (field[i] == 'E' || field[i] == 'e')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < field.size() && (field[j] == '+' || field[j] == '-')) {
            exponentNegative = field[j] == '-';
            exponent += field[j++];
        }
        if (j < field.size() && IsDigit(field[j])) {
            while (j < field.size() && IsDigit(field[j])) exponent += field[j++];
            number += exponent;
        }
    }

    double value = 0;
    const std::from_chars_result read =
        std::from_chars(number.data(), number.data() + number.size(), value);
    if (read.ec == std::errc::result_out_of_range) {
        value = nonZero && !exponentNegative ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

void LoadSettings() {
    AppState& app = App();
    Window& window = *frmMain().window;

    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    app.AppFolder =
        ".";  // when the directory cannot be named, the file is looked for there all the same
    if (error) {
        app.SettingsError = error.value();
    } else {
        try {
            app.AppFolder = current.string();
        } catch (const std::exception&) {
            app.SettingsError = EILSEQ;  // not expressible in the narrow character set
        }
    }

    bool placed = false;
    if (std::FILE* file = std::fopen(SettingsPath(app.AppFolder).c_str(), "rb")) {
        float edge = 0;
        if (ReadEdge(file, edge)) {
            window.SetTop(edge);
            if (ReadEdge(file, edge)) {
                window.SetLeft(edge);
                placed = true;
            }
        }
        std::fclose(file);
    } else {
        app.SettingsError = errno;
    }
    if (!placed) {
        window.SetTop(kDefaultEdge);
        window.SetLeft(kDefaultEdge);
    }
}

void SaveSettings() {
    AppState& app = App();
    Window& window = *frmMain().window;
    const std::string content = "\"" + SettingsNumberText(window.Top()) + "\"\r\n\"" +
                                SettingsNumberText(window.Left()) + "\"\r\n";

    std::FILE* file = std::fopen(SettingsPath(app.AppFolder).c_str(), "wb");
    if (!file) {
        app.SettingsError = errno;
        return;
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const int writeError = errno;
    if (std::fclose(file) != 0 || !written) app.SettingsError = written ? errno : writeError;
}

}  // namespace tolmar
