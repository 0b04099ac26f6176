#!/usr/bin/python3
"""Converts a TensorFlow.js "layers" model (model.json plus its weight shards) into an ONNX graph.

Only what small convolutional super-resolution networks are made of is understood: an input
layer, 2-D convolutions with stride 1, ReLU and linear activations, concatenation and addition
along channels, and nearest-neighbour up-sampling by an integer factor. Anything else is refused
with an error rather than guessed at.

The ONNX graph takes and returns planar RGB (N x 3 x H x W, any H and W). Pixel values are 0..1
on both sides: --input-range/--output-range give the range the original network works in, and the
scaling is folded into the first and the last convolutions, so the graph costs nothing extra.

The graph is then rewritten into one that computes the same in less time (the same sums, grouped
otherwise: results differ only by float rounding):
- a last convolution after a nearest up-sampling by s becomes one on the small grid with a kernel
  per output phase (the sums of the taps that fall on each small pixel): the up-sampled copies of
  its input are never made. The graph then returns N x 3 s^2 x H x W: channel c s^2 + a s + b
  holds output pixel (s y + a, s x + b) of colour c at (y, x), which a depth-to-space (CRD order)
  turns into the picture; OpenCV 4.6 cannot import that step for inputs of open size, so the
  caller does it;
- a 1 x 1 convolution whose result is added to one of the channels it reads takes the addition
  into its weights, and a 1 x 1 convolution reading the result of another (through a
  concatenation) reads that one's inputs instead;
- 3 x 3 and 5 x 5 convolutions that keep the picture's size become quilconvert.WinogradConv nodes (same inputs: picture, kernel, bias; attribute relu = 1
  when the ReLU after it is taken in), which the engine computes with Winograd's minimal filtering
  (about 1e-6 of the values' size from the direct sums) and registers with OpenCV before it reads
  the network. OpenCV alone cannot read such a graph.
--direct-convolutions keeps them plain convolutions (with their ReLU nodes); --layer-for-layer
leaves the graph as the original's layers are.

    tfjs-layers-to-onnx.py MODEL_DIR OUT.onnx [--input-range 255] [--output-range 255]
        [--direct-convolutions | --layer-for-layer]

Needs numpy and Debian's python3-onnx, nothing else.
"""

import argparse
import json
import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


class UnsupportedModel(Exception):
    pass


def read_weights(folder, manifest):
    weights = {}
    for group in manifest:
        blob = b"".join((folder / path).read_bytes() for path in group["paths"])
        offset = 0
        for spec in group["weights"]:
            if spec.get("dtype", "float32") != "float32" or "quantization" in spec:
                raise UnsupportedModel(f"weight {spec['name']}: only plain float32 weights are supported")
            count = int(np.prod(spec["shape"])) if spec["shape"] else 1
            size = count * 4
            if offset + size > len(blob):
                raise UnsupportedModel(f"weight {spec['name']}: the shards end early")
            weights[spec["name"]] = np.frombuffer(blob, dtype="<f4", count=count, offset=offset).reshape(spec["shape"])
            offset += size
        if offset != len(blob):
            raise UnsupportedModel("the shards hold more bytes than the manifest names")
    return weights


def inbound(layer):
    nodes = layer.get("inbound_nodes") or []
    if not nodes:
        return []
    if len(nodes) != 1:
        raise UnsupportedModel(f"layer {layer['name']}: shared layers are not supported")
    return [entry[0] for entry in nodes[0]]


def weight(weights, layer, part):
    for key in (f"{layer}/{part}", f"{layer}/{layer}/{part}"):
        if key in weights:
            return weights[key]
    raise UnsupportedModel(f"layer {layer}: no {part} in the weights")


def attribute(node, name, default=None):
    for item in node.attribute:
        if item.name == name:
            return helper.get_attribute_value(item)
    return default


def consumers(nodes, value):
    return [node for node in nodes if value in node.input]


def phase_kernel(kernel, scale, pads):
    """A convolution's kernel (out, in, kh, kw) on a grid up-sampled by `scale` (nearest), moved to
    the small grid: output channel o * scale^2 + phase row * scale + phase column, and the small
    grid's padding. Large pixel scale * i + a reads with tap t the large pixel scale * i + a - pad + t,
    which is the copy of small pixel i + floor((a - pad + t) / scale); zero padding of the large
    grid is zero padding of the small one, since the copies of a small pixel never straddle the
    picture's edge."""
    out_channels, in_channels, kh, kw = kernel.shape
    first = [-((pads[axis] + scale - 1) // scale) for axis in (0, 1)]
    last = [(scale - 1 - pads[axis] + size - 1) // scale for axis, size in ((0, kh), (1, kw))]
    size = [last[axis] - first[axis] + 1 for axis in (0, 1)]
    result = np.zeros((out_channels, scale, scale, in_channels, size[0], size[1]), np.float64)
    for a in range(scale):
        for b in range(scale):
            for ty in range(kh):
                for tx in range(kw):
                    dy = (a - pads[0] + ty) // scale - first[0]
                    dx = (b - pads[1] + tx) // scale - first[1]
                    result[:, a, b, :, dy, dx] += kernel[:, :, ty, tx]
    shape = (out_channels * scale * scale, in_channels, size[0], size[1])
    return result.reshape(shape).astype(np.float32), [-first[0], -first[1], last[0], last[1]]


def convolve_on_small_grid(nodes, weights):
    """Rewrites nearest up-sampling followed by the graph's last convolution into a convolution
    on the small grid that returns each output phase as channels. Returns the scale, or None."""
    for resize in nodes:
        if resize.op_type != "Resize" or attribute(resize, "mode") != b"nearest":
            continue
        scales = weights[resize.input[2]]
        scale = int(scales[2])
        users = consumers(nodes, resize.output[0])
        if list(scales) != [1, 1, scale, scale] or len(users) != 1 or users[0].op_type != "Conv":
            continue
        conv = users[0]
        kh, kw = attribute(conv, "kernel_shape")
        pads = attribute(conv, "pads")
        if pads[0] + pads[2] != kh - 1 or pads[1] + pads[3] != kw - 1 or conv.input[0] != resize.output[0] or \
                list(conv.output) != ["output"]:
            continue
        kernel, small_pads = phase_kernel(weights[conv.input[1]].astype(np.float64), scale, pads[:2])
        name = conv.name
        weights[f"{name}.phases.W"] = kernel
        weights[f"{name}.phases.B"] = np.repeat(weights[conv.input[2]], scale * scale).astype(np.float32)
        phases = helper.make_node("Conv", [resize.input[0], f"{name}.phases.W", f"{name}.phases.B"], ["output"],
                                  name=f"{name}.phases", kernel_shape=list(kernel.shape[2:]), pads=small_pads,
                                  strides=[1, 1], dilations=[1, 1])
        nodes[nodes.index(conv)] = phases
        nodes.remove(resize)
        return scale
    return None


def channels(nodes, weights, value):
    maker = next((node for node in nodes if value in node.output), None)
    if maker is None:
        return None
    if maker.op_type == "Conv":
        return weights[maker.input[1]].shape[0]
    if maker.op_type in ("Relu", "Add"):
        return channels(nodes, weights, maker.input[0])
    if maker.op_type == "Concat":
        counts = [channels(nodes, weights, piece) for piece in maker.input]
        return None if None in counts else sum(counts)
    return None


def pointwise(node, weights):
    return node.op_type == "Conv" and list(attribute(node, "kernel_shape")) == [1, 1] and len(node.input) == 3


def pieces_of(nodes, weights, value):
    """The values a 1 x 1 convolution's input is concatenated from, with where each starts."""
    maker = next((node for node in nodes if value in node.output), None)
    parts = list(maker.input) if maker is not None and maker.op_type == "Concat" and attribute(maker, "axis") == 1 \
        else [value]
    starts, at = {}, 0
    for part in parts:
        count = channels(nodes, weights, part)
        if count is None or part in starts:
            return None
        starts[part] = (at, count)
        at += count
    return parts, starts, at


def fold_residual_add(nodes, weights):
    """Add(conv(concat(..., x, ...)), x) with a 1 x 1 conv: the identity goes into the kernel."""
    for add in nodes:
        if add.op_type != "Add" or len(add.input) != 2:
            continue
        for conv_out, other in (add.input, add.input[::-1]):
            conv = next((node for node in nodes if conv_out in node.output), None)
            if conv is None or not pointwise(conv, weights) or len(consumers(nodes, conv_out)) != 1:
                continue
            layout = pieces_of(nodes, weights, conv.input[0])
            if layout is None or other not in layout[1]:
                continue
            kernel = weights[conv.input[1]].astype(np.float64)
            start, count = layout[1][other]
            if count != kernel.shape[0]:
                continue
            kernel[:, start:start + count, 0, 0] += np.eye(count)
            weights[conv.input[1]] = kernel.astype(np.float32)
            conv.output[0] = add.output[0]
            nodes.remove(add)
            return True
    return False


def fold_pointwise_chain(nodes, weights):
    """A 1 x 1 conv over concat(..., y, ...) where y = 1 x 1 conv over concat(q...) and every other
    piece is one of the q: it reads concat(q...) directly, with the two kernels multiplied."""
    for outer in nodes:
        if not pointwise(outer, weights):
            continue
        layout = pieces_of(nodes, weights, outer.input[0])
        if layout is None:
            continue
        parts, starts, _ = layout
        for part in parts:
            inner = next((node for node in nodes if part in node.output), None)
            if inner is None or not pointwise(inner, weights) or len(consumers(nodes, part)) != 1:
                continue
            inner_layout = pieces_of(nodes, weights, inner.input[0])
            if inner_layout is None or any(p != part and p not in inner_layout[1] for p in parts):
                continue
            outer_kernel = weights[outer.input[1]][:, :, 0, 0].astype(np.float64)
            inner_kernel = weights[inner.input[1]][:, :, 0, 0].astype(np.float64)
            start, count = starts[part]
            through = outer_kernel[:, start:start + count]
            kernel = through @ inner_kernel
            for p in parts:
                if p != part:
                    s, c = starts[p]
                    t, _ = inner_layout[1][p]
                    kernel[:, t:t + c] += outer_kernel[:, s:s + c]
            bias = weights[outer.input[2]].astype(np.float64) + through @ weights[inner.input[2]].astype(np.float64)
            name = outer.name
            weights[f"{name}.folded.W"] = kernel[:, :, None, None].astype(np.float32)
            weights[f"{name}.folded.B"] = bias.astype(np.float32)
            concat = outer.input[0]
            outer.input[:] = [inner.input[0], f"{name}.folded.W", f"{name}.folded.B"]
            nodes.remove(inner)
            if not consumers(nodes, concat):
                nodes.remove(next(node for node in nodes if concat in node.output))
            return True
    return False


WINOGRAD_DOMAIN = "quilconvert"


def winograd_convolutions(nodes, weights):
    """Marks the convolutions the engine computes with Winograd's minimal filtering (see the
    module's notes), taking in a ReLU that is the only reader of one."""
    for index, conv in enumerate(list(nodes)):
        if conv.op_type != "Conv" or len(conv.input) != 3 or conv.input[1] not in weights:
            continue
        size = list(attribute(conv, "kernel_shape"))
        if size not in ([3, 3], [5, 5]) or \
                list(attribute(conv, "pads")) != [size[0] // 2] * 4 or \
                list(attribute(conv, "strides", [1, 1])) != [1, 1] or \
                list(attribute(conv, "dilations", [1, 1])) != [1, 1] or attribute(conv, "group", 1) != 1:
            continue
        users = consumers(nodes, conv.output[0])
        relu = len(users) == 1 and users[0].op_type == "Relu" and conv.output[0] != "output"
        output = users[0].output[0] if relu else conv.output[0]
        marked = helper.make_node("WinogradConv", list(conv.input), [output], name=conv.name,
                                  domain=WINOGRAD_DOMAIN, relu=int(relu))
        nodes[nodes.index(conv)] = marked
        if relu:
            nodes.remove(users[0])


def faster(nodes, initializers, winograd=True):
    """The graph rewritten to compute the same with less work (see the module's notes), and the
    scale whose phases it returns as channels, or None."""
    weights = {item.name: numpy_helper.to_array(item) for item in initializers}
    while fold_residual_add(nodes, weights) or fold_pointwise_chain(nodes, weights):
        pass
    phases = convolve_on_small_grid(nodes, weights)
    if winograd:
        winograd_convolutions(nodes, weights)
    used = {value for node in nodes for value in node.input}
    return nodes, [numpy_helper.from_array(np.ascontiguousarray(array), name) for name, array in weights.items()
                   if name in used], phases


def convert(folder, input_range, output_range, layer_for_layer=False, direct_convolutions=False):
    model = json.loads((folder / "model.json").read_text())
    if model.get("format") != "layers-model":
        raise UnsupportedModel("not a TensorFlow.js layers model")
    topology = model["modelTopology"]
    config = topology.get("model_config", topology)
    if config.get("class_name") not in ("Functional", "Model"):
        raise UnsupportedModel(f"model class {config.get('class_name')} is not supported")
    graph_config = config["config"]
    layers = graph_config["layers"]
    weights = read_weights(folder, model["weightsManifest"])
    inputs = [entry[0] for entry in graph_config["input_layers"]]
    outputs = [entry[0] for entry in graph_config["output_layers"]]
    if len(inputs) != 1 or len(outputs) != 1:
        raise UnsupportedModel("only one input and one output are supported")

    def scaled_input(layer):
        # The first convolutions see the original network's range when their kernels grow by it.
        return input_range if inbound(layer) == inputs else 1.0

    nodes, initializers = [], []
    names = {}
    for layer in layers:
        kind, name, cfg = layer["class_name"], layer["name"], layer.get("config", {})
        sources = [names[s] for s in inbound(layer)]
        out = "output" if name == outputs[0] else name
        if kind == "InputLayer":
            shape = cfg.get("batch_input_shape") or cfg.get("batchInputShape")
            if not shape or shape[-1] != 3:
                raise UnsupportedModel("the input must have 3 channels (RGB)")
            names[name] = "input"
            continue
        if name == outputs[0] and kind != "Conv2D" and output_range != 1.0:
            raise UnsupportedModel("an output range needs a convolution as the last layer")
        if kind == "Conv2D":
            if cfg.get("data_format", "channels_last") != "channels_last":
                raise UnsupportedModel(f"layer {name}: only channels_last is supported")
            if list(cfg.get("strides", [1, 1])) != [1, 1] or list(cfg.get("dilation_rate", [1, 1])) != [1, 1]:
                raise UnsupportedModel(f"layer {name}: only stride and dilation 1 are supported")
            if cfg.get("groups", 1) != 1:
                raise UnsupportedModel(f"layer {name}: grouped convolutions are not supported")
            kernel = weight(weights, name, "kernel").astype(np.float32)  # kh, kw, in, out
            kh, kw = kernel.shape[:2]
            if [kh, kw] != list(cfg["kernel_size"]):
                raise UnsupportedModel(f"layer {name}: kernel shape does not match its weights")
            kernel = kernel.transpose(3, 2, 0, 1) * np.float32(scaled_input(layer))
            bias = weight(weights, name, "bias").astype(np.float32) if cfg.get("use_bias", True) else \
                np.zeros(kernel.shape[0], np.float32)
            if name == outputs[0]:
                kernel = kernel / np.float32(output_range)
                bias = bias / np.float32(output_range)
            if cfg.get("padding") == "same":
                # TensorFlow puts the odd pixel of an even kernel after the picture.
                top, left = (kh - 1) // 2, (kw - 1) // 2
                pads = [top, left, kh - 1 - top, kw - 1 - left]
            elif cfg.get("padding") == "valid":
                pads = [0, 0, 0, 0]
            else:
                raise UnsupportedModel(f"layer {name}: padding {cfg.get('padding')} is not supported")
            initializers += [numpy_helper.from_array(np.ascontiguousarray(kernel), f"{name}.W"),
                             numpy_helper.from_array(np.ascontiguousarray(bias), f"{name}.B")]
            activation = cfg.get("activation", "linear")
            conv_out = out if activation == "linear" else f"{name}.conv"
            nodes.append(helper.make_node("Conv", [sources[0], f"{name}.W", f"{name}.B"], [conv_out], name=name,
                                          kernel_shape=[kh, kw], pads=pads, strides=[1, 1], dilations=[1, 1]))
            if activation == "relu":
                nodes.append(helper.make_node("Relu", [conv_out], [out], name=f"{name}.relu"))
            elif activation != "linear":
                raise UnsupportedModel(f"layer {name}: activation {activation} is not supported")
        elif kind == "Activation":
            if cfg.get("activation") != "relu":
                raise UnsupportedModel(f"layer {name}: activation {cfg.get('activation')} is not supported")
            nodes.append(helper.make_node("Relu", sources, [out], name=name))
        elif kind == "ReLU":
            if cfg.get("max_value") is not None or cfg.get("negative_slope", 0) != 0 or cfg.get("threshold", 0) != 0:
                raise UnsupportedModel(f"layer {name}: only a plain ReLU is supported")
            nodes.append(helper.make_node("Relu", sources, [out], name=name))
        elif kind == "Concatenate":
            if cfg.get("axis", -1) not in (-1, 3):
                raise UnsupportedModel(f"layer {name}: only concatenation along channels is supported")
            nodes.append(helper.make_node("Concat", sources, [out], name=name, axis=1))
        elif kind == "Add":
            node_out = out
            for i in range(1, len(sources)):
                target = out if i == len(sources) - 1 else f"{name}.{i}"
                nodes.append(helper.make_node("Add", [node_out if i > 1 else sources[0], sources[i]], [target],
                                              name=f"{name}.{i}"))
                node_out = target
        elif kind == "UpSampling2D":
            size = list(cfg.get("size", [2, 2]))
            if cfg.get("interpolation", "nearest") != "nearest" or cfg.get("data_format", "channels_last") != \
                    "channels_last":
                raise UnsupportedModel(f"layer {name}: only nearest up-sampling is supported")
            scales = f"{name}.scales"
            initializers += [numpy_helper.from_array(np.array([1, 1, size[0], size[1]], np.float32), scales),
                             numpy_helper.from_array(np.zeros(0, np.float32), f"{name}.roi")]
            nodes.append(helper.make_node("Resize", [sources[0], f"{name}.roi", scales], [out], name=name,
                                          mode="nearest", coordinate_transformation_mode="asymmetric",
                                          nearest_mode="floor"))
        else:
            raise UnsupportedModel(f"layer {name}: {kind} layers are not supported")
        if kind != "Conv2D" and any(s == "input" for s in sources) and input_range != 1.0:
            raise UnsupportedModel("an input range needs convolutions as the first layers")
        names[name] = out

    if names.get(outputs[0]) != "output":
        raise UnsupportedModel("the output layer was not reached")
    output = [1, 3, "outHeight", "outWidth"]
    if not layer_for_layer:
        nodes, initializers, phases = faster(nodes, initializers, winograd=not direct_convolutions)
        if phases:
            output = [1, 3 * phases * phases, "height", "width"]
    graph = helper.make_graph(
        nodes, folder.name,
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, output)], initializers)
    opsets = [helper.make_opsetid("", 11)]
    if any(node.domain == WINOGRAD_DOMAIN for node in nodes):
        opsets.append(helper.make_opsetid(WINOGRAD_DOMAIN, 1))
    result = helper.make_model(graph, opset_imports=opsets, producer_name="quilconvert")
    result.ir_version = 7
    onnx.checker.check_model(result)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model_dir", type=pathlib.Path)
    parser.add_argument("output", type=pathlib.Path)
    parser.add_argument("--input-range", type=float, default=1.0)
    parser.add_argument("--output-range", type=float, default=1.0)
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--layer-for-layer", action="store_true",
                     help="keep the original's layers one for one (to check the rewritten graph against)")
    how.add_argument("--direct-convolutions", action="store_true",
                     help="rewrite the graph but keep its convolutions plain ONNX ones")
    args = parser.parse_args()
    try:
        model = convert(args.model_dir, args.input_range, args.output_range, args.layer_for_layer,
                        args.direct_convolutions)
    except (UnsupportedModel, KeyError, ValueError, OSError) as error:
        print(f"{args.model_dir}: {error}", file=sys.stderr)
        return 1
    # Written beside the target and renamed, so an interrupted run leaves no half model behind.
    partial = args.output.with_name(f".{args.output.name}.partial")
    args.output.parent.mkdir(parents=True, exist_ok=True)
    onnx.save(model, str(partial))
    partial.replace(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
