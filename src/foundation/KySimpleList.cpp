/*
 * Links heap nodes between two sentinels that are members of the list, so inserting and unlinking
 * need no special case for the ends. Every change keeps both directions of the links and count in
 * step.
 */
#include "foundation/KySimpleList.h"

#include <new>

namespace LW_HTTP {

KySimpleList::KySimpleList()
    : head{0, &head, nullptr, &tail}, tail{0, &tail, &head, nullptr}, count(0) {}

KySimpleList::~KySimpleList() {
    clear();
    head.identity = nullptr;
    tail.identity = nullptr;
}

int32_t KySimpleList::insertBetween(uintptr_t value, Node* before, Node* after) {
    Node* node = new (std::nothrow) Node{value, nullptr, before, after};
    if (!node)
        return 0;
    // Iterators compare this address, which their copies of the node carry along.
    node->identity = node;
    before->next = node;
    after->prev = node;
    ++count;
    return 1;
}

int32_t KySimpleList::pushFront(uintptr_t value) {
    return insertBetween(value, &head, head.next);
}

int32_t KySimpleList::pushBack(uintptr_t value) {
    return insertBetween(value, tail.prev, &tail);
}

void KySimpleList::unlink(Node* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->identity = nullptr;
    delete node;
    --count;
}

void KySimpleList::popFront() {
    // On an empty list head.next is the tail sentinel, which was not allocated and must not reach
    // delete.
    if (count != 0)
        unlink(head.next);
}

void KySimpleList::popBack() {
    if (count != 0)
        unlink(tail.prev);
}

void KySimpleList::remove(uintptr_t value) {
    for (Node* node = head.next; node != &tail; node = node->next) {
        if (node->value == value) {
            unlink(node);
            // The node is freed, so the loop cannot step on from it.
            return;
        }
    }
}

void KySimpleList::clear() {
    Node* node = head.next;
    while (node != &tail) {
        // Read before the delete, as node->next is gone afterwards.
        Node* next = node->next;
        node->identity = nullptr;
        delete node;
        node = next;
    }
    head.next = &tail;
    tail.prev = &head;
    count = 0;
}

} // namespace LW_HTTP
