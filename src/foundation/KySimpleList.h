#ifndef KYHTTP_FOUNDATION_KYSIMPLELIST_H
#define KYHTTP_FOUNDATION_KYSIMPLELIST_H

#include <cstdint>

namespace LW_HTTP {

// A doubly linked list of pointer-sized values between two sentinel nodes.
// The list does not own its values: removing a node never releases one.
class KySimpleList {
public:
    struct Node {
        uintptr_t value;
        // The node's own address while it lives, null once destroyed.
        const Node* identity;
        Node* prev;
        Node* next;
    };

    // A copy of a node's four fields. Because it carries its own next and
    // prev, it can still step on after the node it was copied from is gone.
    class Iterator {
    public:
        Iterator() : node{0, nullptr, nullptr, nullptr} {}
        explicit Iterator(const Node& from) : node(from) {}
        uintptr_t value() const { return node.value; }
        uintptr_t operator*() const { return node.value; }
        // Stepping past a sentinel stays on it.
        Iterator& operator++() {
            if (node.next)
                node = *node.next;
            return *this;
        }
        Iterator& operator--() {
            if (node.prev)
                node = *node.prev;
            return *this;
        }
        // Equal when copied from the same node.
        bool operator==(const Iterator& other) const {
            return node.identity == other.node.identity;
        }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        Node node;
    };

    KySimpleList();
    // Clears the list.
    ~KySimpleList();
    KySimpleList(const KySimpleList&) = delete;
    KySimpleList& operator=(const KySimpleList&) = delete;

    // Each adds one node; 1, or 0 with the list unchanged when memory ran out.
    int32_t pushFront(uintptr_t value);
    int32_t pushBack(uintptr_t value);
    // Remove the first or last node; nothing on an empty list.
    void popFront();
    void popBack();
    // Removes the first node holding value; later ones stay.
    void remove(uintptr_t value);
    // Removes every node; the list can be used again.
    void clear();

    // The first node, or end() when empty.
    Iterator begin() const { return Iterator(*head.next); }
    // The tail sentinel.
    Iterator end() const { return Iterator(tail); }
    uint64_t size() const { return count; }
    bool isEmpty() const { return count == 0; }

private:
    int32_t insertBetween(uintptr_t value, Node* before, Node* after);
    void unlink(Node* node);

    Node head;
    Node tail;
    uint64_t count;
};

} // namespace LW_HTTP

#endif
