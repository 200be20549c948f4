// The quad model and the drawing record; see PFMetalModel.h.
#include "macos/Metal/PFMetalModel.h"

#include <cstdlib>
#include <cstring>

namespace {

template <class T>
T* allocate_copy(const T* values, std::size_t count) {
    auto* copy = static_cast<T*>(std::malloc(count * sizeof(T)));
    if (copy != nullptr) std::memcpy(copy, values, count * sizeof(T));
    return copy;
}

}  // namespace

ModelMetal_* metalLoadQuadModel(float aspect, float scale) {
    auto* model = static_cast<ModelMetal_*>(std::calloc(1, sizeof(ModelMetal_)));
    if (model == nullptr) return nullptr;

    float const w = 200.0f * aspect * scale;
    float const h = 200.0f * scale;
    float const positions[12] = {-w, -h, 0, w, -h, 0, w, h, 0, -w, h, 0};
    float const texcoords[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    float const normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    uint16_t const elements[6] = {0, 2, 1, 0, 3, 2};

    model->numVertices = 4;
    model->positions = allocate_copy(positions, 12);
    model->positionType = 0;
    model->positionSize = 3;
    model->positionArraySize = sizeof positions;
    model->texcoords = allocate_copy(texcoords, 8);
    model->texcoordType = 0;
    model->texcoordSize = 2;
    model->texcoordArraySize = sizeof texcoords;
    model->normals = allocate_copy(normals, 12);
    model->normalType = 0;
    model->normalSize = 3;
    model->normalArraySize = sizeof normals;
    model->elements = allocate_copy(elements, 6);
    model->elementType = 0;
    model->numElements = 6;
    model->elementArraySize = sizeof elements;
    model->primType = 0;
    if (model->positions == nullptr || model->texcoords == nullptr || model->normals == nullptr ||
        model->elements == nullptr) {
        metalDestroyModel(model);
        return nullptr;
    }
    return model;
}

void metalDestroyModel(ModelMetal_* model) {
    if (model == nullptr) return;
    std::free(model->elements);
    std::free(model->positions);
    std::free(model->normals);
    std::free(model->texcoords);
    std::free(model);
}

void initMetalModel(MetalArgs_* args, PFMetalRect rect) {
    args->viewWidth = static_cast<uint32_t>(rect.width);
    args->viewHeight = static_cast<uint32_t>(rect.height);
    args->screen = rect;
    args->retina = 0;
    args->model = metalLoadQuadModel(rect.width / rect.height, 1.0f);
    if (args->model != nullptr) {
        args->elementType = args->model->elementType;
        args->numElements = args->model->numElements;
    }
}
