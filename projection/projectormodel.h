#ifndef VANTRICS_PROJECTION_PROJECTORMODEL_H
#define VANTRICS_PROJECTION_PROJECTORMODEL_H

namespace vantrics {

/// How a ray samples the pixels it crosses: the library's projector models. Every layer that
/// lets a caller pick one takes this enum.
enum class ProjectorModel {
    Linear,  ///< interpolation between the two pixels nearest the ray, across its main direction
    Nearest, ///< the pixel the ray's crossing point falls in
};

/// Whether `model` is one of the models above (an enum may hold any value of its type): the one
/// check that every layer refusing an unknown model makes.
constexpr bool knownProjectorModel(ProjectorModel model) noexcept
{
    return model == ProjectorModel::Linear || model == ProjectorModel::Nearest;
}

} // namespace vantrics

#endif
