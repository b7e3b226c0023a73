#pragma once

// A value held once and shared by every copy until one of them changes it. An unset holder is
// one null pointer and reads as a default-constructed value, so a rarely used group of fields
// costs a record eight bytes instead of its full size.

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include <utility>

namespace mirvo {

template<typename T> class SharedValue {
public:
    SharedValue() = default;
    SharedValue(T value) : m_holder(new Holder(std::move(value))) { } // NOLINT: reads as a T

    const T &operator*() const { return m_holder ? m_holder->value : unset(); }
    const T *operator->() const { return &**this; }

    // The only way to change the value: copies made before keep what they had.
    T &edit()
    {
        if (!m_holder)
            m_holder = new Holder(T {});
        else
            m_holder.detach();
        return m_holder->value;
    }

    bool operator==(const SharedValue &other) const { return m_holder == other.m_holder || **this == *other; }

private:
    struct Holder : QSharedData {
        explicit Holder(T v) : value(std::move(v)) { }
        T value;
    };

    static const T &unset()
    {
        static const T value {};
        return value;
    }

    QExplicitlySharedDataPointer<Holder> m_holder;
};

} // namespace mirvo
