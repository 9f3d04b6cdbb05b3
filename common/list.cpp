#include "common/list.h"

#include "common/memory.h"

zmListNode *zmListNodeNew()
{
    return static_cast<zmListNode *>(zmAllocateMemory(sizeof(zmListNode)));
}

zmList *zmListInit(zmList *list)
{
    if (list) {
        list->head = nullptr;
        list->tail = nullptr;
    }
    return list;
}

zmListNode *zmListAppend(zmList *list, void *data)
{
    if (!list)
        return nullptr;
    zmListNode *node = zmListNodeNew();
    if (!node)
        return nullptr;
    node->data = data;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    return node;
}

void zmListRemove(zmList *list, zmListNode *node)
{
    if (!list || !node || !list->head)
        return;
    if (list->head == node) {
        list->head = node->next;
        if (list->tail == node)
            list->tail = nullptr;
        zmFreeMemory(node);
        return;
    }
    zmListNode *prev = list->head;
    while (prev->next && prev->next != node)
        prev = prev->next;
    // A node that is not in the list would otherwise be freed while a list
    // still points at it.
    if (prev->next != node)
        return;
    prev->next = node->next;
    if (list->tail == node)
        list->tail = prev;
    zmFreeMemory(node);
}
