#!/usr/bin/python3
"""Converts a TensorFlow.js "layers" model (model.json plus its weight shards) into an ONNX graph.

Only what small convolutional super-resolution networks are made of is understood: an input
layer, 2-D convolutions with stride 1, ReLU and linear activations, concatenation and addition
along channels, and nearest-neighbour up-sampling by an integer factor. Anything else is refused
with an error rather than guessed at.

The ONNX graph takes and returns planar RGB (N x 3 x H x W, any H and W). Pixel values are 0..1
on both sides: --input-range/--output-range give the range the original network works in, and the
scaling is folded into the first and the last convolutions, so the graph costs nothing extra.

    tfjs-layers-to-onnx.py MODEL_DIR OUT.onnx [--input-range 255] [--output-range 255]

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


def convert(folder, input_range, output_range):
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
    graph = helper.make_graph(
        nodes, folder.name,
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, "outHeight", "outWidth"])],
        initializers)
    result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="quilconvert")
    result.ir_version = 7
    onnx.checker.check_model(result)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("model_dir", type=pathlib.Path)
    parser.add_argument("output", type=pathlib.Path)
    parser.add_argument("--input-range", type=float, default=1.0)
    parser.add_argument("--output-range", type=float, default=1.0)
    args = parser.parse_args()
    try:
        model = convert(args.model_dir, args.input_range, args.output_range)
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
