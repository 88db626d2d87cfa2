#pragma once

// The base state of the state holders: version, loading flag, data and error.

#include <QDebug>
#include <QHash>
#include <QString>

#include <concepts>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>

namespace quorl {

enum class QWStateStatus { loading, error, empty, data };

QString toName(QWStateStatus status);
std::optional<QWStateStatus> qwStateStatusFromName(QStringView name);
// "QWStateStatus." followed by the name.
QString toString(QWStateStatus status);

// The text of an error object, for diagnostics (what() of a standard exception).
QString qwErrorText(const std::exception_ptr &error);

namespace qw_detail {

QString demangledTypeName(const std::type_info &type);

template<typename T>
QString dataText(const T &value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    } else if constexpr (std::is_arithmetic_v<T>) {
        return QString::number(value);
    } else if constexpr (std::is_convertible_v<const T &, QString>) {
        return QString(value);
    } else if constexpr (requires { { value.toString() } -> std::convertible_to<QString>; }) {
        return value.toString();
    } else if constexpr (requires(QDebug debug) { debug << value; }) {
        QString text;
        QDebug(&text).noquote().nospace() << value;
        return text;
    } else {
        return QStringLiteral("Instance of '") + demangledTypeName(typeid(T)) + QLatin1Char('\'');
    }
}

// Data is equal when it is the same object, or equal by value where the type defines equality.
template<typename T>
bool dataEqual(const std::shared_ptr<const T> &a, const std::shared_ptr<const T> &b)
{
    if (a == b)
        return true;
    if constexpr (std::equality_comparable<T>)
        return a && b && *a == *b;
    else
        return false;
}

// Identity: the same object; values of numbers, enumerations and truth values count as themselves.
template<typename T>
bool dataIdentical(const std::shared_ptr<const T> &a, const std::shared_ptr<const T> &b)
{
    if (a == b)
        return true;
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
        return a && b && *a == *b;
    else
        return false;
}

template<typename T>
size_t dataHash(const std::shared_ptr<const T> &data, size_t seed)
{
    if (!data)
        return seed;
    if constexpr (std::equality_comparable<T> && requires(const T &v) { { qHash(v, seed) } -> std::convertible_to<size_t>; })
        return qHash(*data, seed);
    else
        return seed ^ 0x9e3779b9u;  // equal data without a hash still hashes alike
}

}  // namespace qw_detail

// An immutable state over data of type T. Self is the concrete state kind; it is constructible from
// (version, isLoading, data, error), so copies are always of the same kind.
template<typename Self, typename T>
class QWState {
public:
    using Data = T;
    using DataPtr = std::shared_ptr<const T>;

    explicit QWState(qint64 version = 0, bool isLoading = false, DataPtr data = {}, std::exception_ptr error = {})
        : _version(version), _isLoading(isLoading), _data(std::move(data)), _error(std::move(error))
    {
    }

    qint64 version() const { return _version; }
    bool isLoading() const { return _isLoading; }
    // Null when absent.
    const DataPtr &data() const { return _data; }
    // Null when absent.
    const std::exception_ptr &error() const { return _error; }

    // Loading wins over error, error over empty.
    QWStateStatus status() const
    {
        if (_isLoading)
            return QWStateStatus::loading;
        if (_error)
            return QWStateStatus::error;
        if (!_data)
            return QWStateStatus::empty;
        return QWStateStatus::data;
    }

    // Version + 1, the same data, the error exactly as given (none clears it), the loading flag as
    // given or unchanged.
    Self copy(std::exception_ptr error, std::optional<bool> isLoading = std::nullopt) const
    {
        return Self(_version + 1, isLoading.value_or(_isLoading), _data, std::move(error));
    }

    // Version + 1, the same loading flag, the given data (none keeps the current data), no error.
    Self copyWithoutError(DataPtr data = nullptr) const
    {
        return Self(_version + 1, _isLoading, data ? std::move(data) : _data, nullptr);
    }

    bool operator==(const QWState &other) const
    {
        return _version == other._version && _isLoading == other._isLoading
            && qw_detail::dataEqual<T>(_data, other._data) && _error == other._error;
    }

    size_t hash(size_t seed = 0) const
    {
        seed = qHashMulti(seed, _version, _isLoading, bool(_error));
        return qw_detail::dataHash<T>(_data, seed);
    }
    friend size_t qHash(const QWState &state, size_t seed = 0) { return state.hash(seed); }

    // "State: 3:QWStateStatus.data|false| ,data: …," and so on, for diagnostics.
    QString toString() const
    {
        QString text = QStringLiteral("State: ") + QString::number(_version) + QLatin1Char(':')
            + quorl::toString(status()) + QLatin1Char('|') + (_isLoading ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("| ");
        if (_error)
            text += QStringLiteral("error: ") + qwErrorText(_error);
        text += QLatin1Char(',');
        if (_data)
            text += QStringLiteral("data: ") + qw_detail::dataText(*_data);
        text += QLatin1Char(',');
        return text;
    }

private:
    qint64 _version;
    bool _isLoading;
    DataPtr _data;
    std::exception_ptr _error;
};

}  // namespace quorl
