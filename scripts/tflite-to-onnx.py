#!/usr/bin/python3
"""Converts a small TensorFlow Lite image network (a .tflite FlatBuffer) into an ONNX graph.

Only what compact float segmentation and detection networks are made of is understood: 2-D and
depthwise convolutions, average and maximum pooling (and a mean over the picture), zero padding,
bilinear resizing, addition and multiplication, ReLU, hard swish, the logistic function, reshaping
to a flat result, float16 weights that are dequantized on load, and the custom transposed
convolution with a bias ("Convolution2DTransposeBias") segmentation networks end in. Anything else
is refused with an error rather than guessed at.

The ONNX graph takes N x C x H x W (NCHW) where the original takes N x H x W x C, at the
original's fixed size, and returns pictures as NCHW as well (a flat result, such as a detector's
boxes and scores, in the original's order); values are passed through unchanged. Tensors
keep their names from the original, so a check can compare any intermediate result.

    tflite-to-onnx.py MODEL.tflite OUT.onnx
    tflite-to-onnx.py MODEL.tflite --reference-parts HEAD.tflite TAIL.tflite

The second form is for checking a conversion against a TensorFlow Lite runtime that lacks the
custom transposed convolution: HEAD is the original, byte for byte, but for its list of operators
ending before the first custom one and its output being that operator's input; TAIL holds what
follows, the custom operator written as the runtime's own transposed convolution with a bias.
Run one after the other, they compute what the original does.

Needs numpy, Debian's python3-flatbuffers (the FlatBuffer reader; the TensorFlow Lite schema is
read here by field number) and Debian's python3-onnx, nothing else.
"""

import argparse
import pathlib
import sys

import flatbuffers
import flatbuffers.number_types as types
import numpy as np
import onnx
from flatbuffers.table import Table
from onnx import TensorProto, helper, numpy_helper


class UnsupportedModel(Exception):
    pass


# The parts of the TensorFlow Lite schema (schema.fbs) this reader needs.
BUILTIN = {
    0: "ADD", 1: "AVERAGE_POOL_2D", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE",
    14: "LOGISTIC", 17: "MAX_POOL_2D", 18: "MUL", 40: "MEAN", 19: "RELU", 21: "RELU6", 22: "RESHAPE",
    23: "RESIZE_BILINEAR", 32: "CUSTOM", 34: "PAD", 117: "HARD_SWISH",
}
FLOAT32, FLOAT16, INT32 = 0, 1, 2
NUMPY_TYPE = {FLOAT32: "<f4", FLOAT16: "<f2", INT32: "<i4"}
# Padding: SAME 0, VALID 1. Fused activation: NONE 0, RELU 1, RELU6 3.
SAME, VALID = 0, 1


class Node:
    """One FlatBuffer table, its fields read by their number in the schema."""

    def __init__(self, table):
        self.table = table

    def _offset(self, field):
        return self.table.Offset(4 + 2 * field)

    def scalar(self, field, kind, default=0):
        offset = self._offset(field)
        return self.table.Get(kind, offset + self.table.Pos) if offset else default

    def string(self, field):
        offset = self._offset(field)
        return self.table.String(offset + self.table.Pos).decode("utf-8") if offset else None

    def child(self, field):
        offset = self._offset(field)
        return Node(Table(self.table.Bytes, self.table.Indirect(offset + self.table.Pos))) if offset else None

    def children(self, field):
        offset = self._offset(field)
        if not offset:
            return []
        start = self.table.Vector(offset)
        return [Node(Table(self.table.Bytes, self.table.Indirect(start + 4 * i)))
                for i in range(self.table.VectorLen(offset))]

    def array(self, field, dtype):
        offset = self._offset(field)
        if not offset:
            return np.zeros(0, dtype)
        count = self.table.VectorLen(offset)
        start = self.table.Vector(offset)
        if start + count * np.dtype(dtype).itemsize > len(self.table.Bytes):
            raise UnsupportedModel("a vector runs past the end of the file")
        return np.frombuffer(self.table.Bytes, dtype=dtype, count=count, offset=start)


def read_model(data):
    if len(data) < 8 or data[4:8] != b"TFL3":
        raise UnsupportedModel("not a TensorFlow Lite model")
    return Node(Table(data, flatbuffers.encode.Get(flatbuffers.packer.uoffset, data, 0)))


class Converter:
    def __init__(self, data):
        model = read_model(data)
        subgraphs = model.children(2)
        if len(subgraphs) != 1:
            raise UnsupportedModel("only models with one subgraph are supported")
        self.graph = subgraphs[0]
        self.buffers = model.children(4)
        self.codes = []
        for code in model.children(1):
            # The builtin code moved to a wider field; old files fill only the narrow one.
            number = max(code.scalar(0, types.Int8Flags), code.scalar(3, types.Int32Flags))
            self.codes.append((number, code.string(1)))
        self.tensors = self.graph.children(0)
        self.names = [t.string(3) or f"tensor_{i}" for i, t in enumerate(self.tensors)]
        self.constants = {}
        self.nodes = []
        self.initializers = []
        self.counter = 0

    # Tensors

    def shape(self, index):
        return [int(v) for v in self.tensors[index].array(0, "<i4")]

    def constant(self, index):
        """The value of a constant tensor (float16 weights widened), or None for a computed one."""
        if index in self.constants:
            return self.constants[index]
        tensor = self.tensors[index]
        kind = tensor.scalar(1, types.Int8Flags)
        buffer = tensor.scalar(2, types.Uint32Flags)
        if buffer == 0 or buffer >= len(self.buffers):
            return None
        if kind not in NUMPY_TYPE:
            raise UnsupportedModel(f"tensor {self.names[index]}: type {kind} is not supported")
        raw = self.buffers[buffer].array(0, "u1")
        if raw.size == 0:
            return None
        shape = self.shape(index)
        count = int(np.prod(shape)) if shape else 1
        if raw.size != count * np.dtype(NUMPY_TYPE[kind]).itemsize:
            raise UnsupportedModel(f"tensor {self.names[index]}: its buffer does not match its shape")
        value = np.frombuffer(raw.tobytes(), dtype=NUMPY_TYPE[kind]).reshape(shape)
        if kind == FLOAT16:
            value = value.astype(np.float32)
        return value

    def weight(self, index):
        value = self.constant(index)
        if value is None:
            raise UnsupportedModel(f"tensor {self.names[index]}: weights must be constant")
        return value

    def initializer(self, name, value):
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(value), name))
        return name

    def temporary(self, stem):
        self.counter += 1
        return f"{stem}__{self.counter}"

    def node(self, op, inputs, outputs, **attributes):
        self.nodes.append(helper.make_node(op, inputs, outputs, **attributes))

    def activation(self, code, source, output):
        """A fused activation after `source`, written to `output`."""
        if code == 0:
            self.node("Identity", [source], [output])
        elif code == 1:
            self.node("Relu", [source], [output])
        elif code == 3:
            self.node("Clip", [source, self.scalar_initializer(0.0), self.scalar_initializer(6.0)], [output])
        else:
            raise UnsupportedModel(f"fused activation {code} is not supported")

    def scalar_initializer(self, value):
        return self.initializer(self.temporary("constant"), np.array(value, dtype=np.float32))

    # Padding as TensorFlow computes it: what is missing goes after rather than before.

    @staticmethod
    def same_padding(size, kernel, stride, dilation=1):
        effective = (kernel - 1) * dilation + 1
        out = -(-size // stride)
        total = max((out - 1) * stride + effective - size, 0)
        return total // 2, total - total // 2

    def pads(self, padding, input_shape, kernel, strides, dilations=(1, 1)):
        if padding == VALID:
            return [0, 0, 0, 0]
        if padding != SAME:
            raise UnsupportedModel(f"padding {padding} is not supported")
        top, bottom = self.same_padding(input_shape[1], kernel[0], strides[0], dilations[0])
        left, right = self.same_padding(input_shape[2], kernel[1], strides[1], dilations[1])
        return [top, left, bottom, right]

    # Operators

    def convolution(self, op, inputs, output, depthwise):
        options = op.child(4)
        if options is None:
            raise UnsupportedModel(f"{self.names[output]}: a convolution without options")
        padding = options.scalar(0, types.Int8Flags)
        strides = (options.scalar(2, types.Int32Flags, 1), options.scalar(1, types.Int32Flags, 1))
        if depthwise:
            activation = options.scalar(4, types.Int8Flags)
            dilations = (options.scalar(6, types.Int32Flags, 1), options.scalar(5, types.Int32Flags, 1))
        else:
            activation = options.scalar(3, types.Int8Flags)
            dilations = (options.scalar(5, types.Int32Flags, 1), options.scalar(4, types.Int32Flags, 1))
        source = self.shape(inputs[0])
        kernel = self.weight(inputs[1])
        if depthwise:
            # 1 x H x W x (C * multiplier) -> (C * multiplier) x 1 x H x W, one group per channel.
            weights = kernel.transpose(3, 0, 1, 2)
            group = source[3]
        else:
            # O x H x W x I -> O x I x H x W.
            weights = kernel.transpose(0, 3, 1, 2)
            group = 1
        name = self.names[output]
        arguments = [self.names[inputs[0]], self.initializer(name + "/weights", weights.astype(np.float32))]
        if len(inputs) > 2 and inputs[2] >= 0:
            arguments.append(self.initializer(name + "/bias", self.weight(inputs[2]).astype(np.float32).reshape(-1)))
        result = self.temporary(name) if activation else name
        self.node("Conv", arguments, [result], kernel_shape=list(weights.shape[2:]), strides=list(strides),
                  dilations=list(dilations), group=group,
                  pads=self.pads(padding, source, weights.shape[2:], strides, dilations))
        if activation:
            self.activation(activation, result, name)

    def average_pool(self, op, inputs, output):
        options = op.child(4)
        padding = options.scalar(0, types.Int8Flags)
        strides = [options.scalar(2, types.Int32Flags, 1), options.scalar(1, types.Int32Flags, 1)]
        kernel = [options.scalar(4, types.Int32Flags, 1), options.scalar(3, types.Int32Flags, 1)]
        activation = options.scalar(5, types.Int8Flags)
        source = self.shape(inputs[0])
        name = self.names[output]
        result = self.temporary(name) if activation else name
        if kernel == source[1:3] and padding == VALID:
            self.node("GlobalAveragePool", [self.names[inputs[0]]], [result])
        elif padding == VALID:
            self.node("AveragePool", [self.names[inputs[0]]], [result], kernel_shape=kernel, strides=strides)
        else:
            raise UnsupportedModel(f"{name}: only unpadded average pooling is supported")
        if activation:
            self.activation(activation, result, name)

    def max_pool(self, op, inputs, output):
        options = op.child(4)
        padding = options.scalar(0, types.Int8Flags)
        strides = [options.scalar(2, types.Int32Flags, 1), options.scalar(1, types.Int32Flags, 1)]
        kernel = [options.scalar(4, types.Int32Flags, 1), options.scalar(3, types.Int32Flags, 1)]
        activation = options.scalar(5, types.Int8Flags)
        name = self.names[output]
        result = self.temporary(name) if activation else name
        # Padding never wins a maximum, in TensorFlow as in ONNX.
        self.node("MaxPool", [self.names[inputs[0]]], [result], kernel_shape=kernel, strides=strides,
                  pads=self.pads(padding, self.shape(inputs[0]), kernel, strides))
        if activation:
            self.activation(activation, result, name)

    def pad(self, inputs, output):
        amounts = self.weight(inputs[1]).astype(np.int64).reshape(-1, 2)
        if amounts.shape[0] != 4 or (amounts < 0).any():
            raise UnsupportedModel(f"{self.names[output]}: only zeros round a 4-D tensor are supported")
        # NHWC (before, after) pairs -> NCHW, all befores then all afters.
        order = [0, 3, 1, 2]
        pads = np.array([amounts[i, 0] for i in order] + [amounts[i, 1] for i in order], dtype=np.int64)
        name = self.names[output]
        self.node("Pad", [self.names[inputs[0]], self.initializer(name + "/pads", pads)], [name], mode="constant")

    def reshape(self, inputs, output):
        # The original reshapes NHWC: its element order holds only once the tensor is back in NHWC.
        source = self.shape(inputs[0])
        target = self.shape(output)
        if len(target) == 4:
            raise UnsupportedModel(f"{self.names[output]}: only reshaping to fewer dimensions is supported")
        name = self.names[output]
        value = self.names[inputs[0]]
        if len(source) == 4:
            value = self.temporary(name)
            self.node("Transpose", [self.names[inputs[0]]], [value], perm=[0, 2, 3, 1])
        self.node("Reshape", [value, self.initializer(name + "/shape", np.array(target, dtype=np.int64))], [name])

    def mean(self, op, inputs, output):
        options = op.child(4)
        keep_dims = bool(options.scalar(0, types.BoolFlags)) if options else False
        axes = sorted(int(a) % 4 for a in self.weight(inputs[1]).reshape(-1))
        if axes != [1, 2] or not keep_dims:
            raise UnsupportedModel(f"{self.names[output]}: only a mean over the picture, dimensions kept, is supported")
        self.node("GlobalAveragePool", [self.names[inputs[0]]], [self.names[output]])

    def elementwise(self, kind, op, inputs, output):
        options = op.child(4)
        activation = options.scalar(0, types.Int8Flags) if options else 0
        arguments = []
        for index in inputs:
            value = self.constant(index)
            if value is None:
                arguments.append(self.names[index])
            else:
                # A constant in NHWC broadcasts over the channels last; in NCHW they come second.
                if value.ndim == 4:
                    value = value.transpose(0, 3, 1, 2)
                arguments.append(self.initializer(self.temporary("operand"), value.astype(np.float32)))
        name = self.names[output]
        result = self.temporary(name) if activation else name
        self.node(kind, arguments, [result])
        if activation:
            self.activation(activation, result, name)

    def resize_bilinear(self, op, inputs, output):
        options = op.child(4)
        align_corners = bool(options.scalar(2, types.BoolFlags)) if options else False
        half_pixel = bool(options.scalar(3, types.BoolFlags)) if options else False
        size = self.weight(inputs[1])
        source = self.shape(inputs[0])
        target = self.shape(output)
        if list(size) != target[1:3]:
            raise UnsupportedModel(f"{self.names[output]}: the resize target does not match its shape")
        mode = "align_corners" if align_corners else "half_pixel" if half_pixel else "asymmetric"
        name = self.names[output]
        sizes = np.array([source[0], source[3], target[1], target[2]], dtype=np.int64)
        self.node("Resize", [self.names[inputs[0]], self.initializer(name + "/roi", np.zeros(0, np.float32)),
                             self.initializer(name + "/scales", np.zeros(0, np.float32)),
                             self.initializer(name + "/sizes", sizes)],
                  [name], mode="linear", coordinate_transformation_mode=mode)

    def hard_swish(self, inputs, output):
        # x * relu6(x + 3) / 6: HardSigmoid is exactly relu6(x + 3) / 6.
        name = self.names[output]
        gate = self.temporary(name)
        self.node("HardSigmoid", [self.names[inputs[0]]], [gate], alpha=1.0 / 6, beta=0.5)
        self.node("Mul", [self.names[inputs[0]], gate], [name])

    def transposed_convolution_with_bias(self, op, inputs, output):
        # Custom options: the padding (1 same, 2 valid), then the horizontal and vertical strides,
        # as three little-endian int32.
        raw = op.array(5, "u1").tobytes()
        if len(raw) != 12:
            raise UnsupportedModel(f"{self.names[output]}: unexpected transposed-convolution options")
        padding, stride_w, stride_h = np.frombuffer(raw, dtype="<i4")
        kernel = self.weight(inputs[1])  # O x H x W x I
        bias = self.weight(inputs[2]).reshape(-1)
        source = self.shape(inputs[0])
        target = self.shape(output)
        height, width = int(kernel.shape[1]), int(kernel.shape[2])
        if padding == 1:
            expected = [source[1] * stride_h, source[2] * stride_w]
            total_h = max((source[1] - 1) * stride_h + height - expected[0], 0)
            total_w = max((source[2] - 1) * stride_w + width - expected[1], 0)
            pads = [total_h // 2, total_w // 2, total_h - total_h // 2, total_w - total_w // 2]
        elif padding == 2:
            expected = [(source[1] - 1) * stride_h + height, (source[2] - 1) * stride_w + width]
            pads = [0, 0, 0, 0]
        else:
            raise UnsupportedModel(f"{self.names[output]}: padding {padding} is not supported")
        if expected != target[1:3]:
            raise UnsupportedModel(f"{self.names[output]}: the output size does not follow from the options")
        # ONNX wants I x O x H x W.
        weights = kernel.transpose(3, 0, 1, 2).astype(np.float32)
        name = self.names[output]
        self.node("ConvTranspose", [self.names[inputs[0]], self.initializer(name + "/weights", weights),
                                    self.initializer(name + "/bias", bias.astype(np.float32))],
                  [name], kernel_shape=[height, width], strides=[int(stride_h), int(stride_w)], pads=pads)

    def convert(self):
        for op in self.graph.children(3):
            index = op.scalar(0, types.Uint32Flags)
            if index >= len(self.codes):
                raise UnsupportedModel("an operator names no operator code")
            number, custom = self.codes[index]
            kind = BUILTIN.get(number)
            inputs = [int(i) for i in op.array(1, "<i4")]
            outputs = [int(i) for i in op.array(2, "<i4")]
            if len(outputs) != 1:
                raise UnsupportedModel("operators with several outputs are not supported")
            output = outputs[0]
            if kind == "DEQUANTIZE":
                value = self.constant(inputs[0])
                if value is None:
                    raise UnsupportedModel(f"{self.names[output]}: only constants are dequantized")
                self.constants[output] = value
            elif kind in ("CONV_2D", "DEPTHWISE_CONV_2D"):
                self.convolution(op, inputs, output, kind == "DEPTHWISE_CONV_2D")
            elif kind == "AVERAGE_POOL_2D":
                self.average_pool(op, inputs, output)
            elif kind == "MAX_POOL_2D":
                self.max_pool(op, inputs, output)
            elif kind == "PAD":
                self.pad(inputs, output)
            elif kind == "RESHAPE":
                self.reshape(inputs, output)
            elif kind == "MEAN":
                self.mean(op, inputs, output)
            elif kind == "ADD":
                self.elementwise("Add", op, inputs, output)
            elif kind == "MUL":
                self.elementwise("Mul", op, inputs, output)
            elif kind == "RELU":
                self.node("Relu", [self.names[inputs[0]]], [self.names[output]])
            elif kind == "RELU6":
                self.activation(3, self.names[inputs[0]], self.names[output])
            elif kind == "LOGISTIC":
                self.node("Sigmoid", [self.names[inputs[0]]], [self.names[output]])
            elif kind == "HARD_SWISH":
                self.hard_swish(inputs, output)
            elif kind == "RESIZE_BILINEAR":
                self.resize_bilinear(op, inputs, output)
            elif kind == "CUSTOM" and custom == "Convolution2DTransposeBias":
                self.transposed_convolution_with_bias(op, inputs, output)
            else:
                raise UnsupportedModel(f"operator {custom or kind or number} is not supported")

        graph_inputs = [int(i) for i in self.graph.array(1, "<i4")]
        graph_outputs = [int(i) for i in self.graph.array(2, "<i4")]
        if len(graph_inputs) != 1:
            raise UnsupportedModel("only models with one input are supported")

        def value_info(index):
            shape = self.shape(index)
            if len(shape) not in (2, 3, 4) or (len(shape) != 4 and index in graph_inputs):
                raise UnsupportedModel(f"{self.names[index]}: only a 4-D input and 2- to 4-D outputs are supported")
            # Only pictures change their order; a flat result stays as the original gives it.
            nchw = [shape[0], shape[3], shape[1], shape[2]] if len(shape) == 4 else shape
            return helper.make_tensor_value_info(self.names[index], TensorProto.FLOAT, nchw)

        graph = helper.make_graph(self.nodes, "converted", [value_info(graph_inputs[0])],
                                  [value_info(i) for i in graph_outputs], initializer=self.initializers)
        result = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)], producer_name="quilconvert")
        result.ir_version = 7
        onnx.checker.check_model(result)
        return result


# The builtin operators and the option tables TAIL is written with.
TRANSPOSE_CONV, LOGISTIC = 67, 14
TRANSPOSE_CONV_OPTIONS = 49


def vector_start(model, field):
    """Where the length word of a table's vector field is, in the file's bytes."""
    offset = model.table.Offset(4 + 2 * field)
    if not offset:
        raise UnsupportedModel("a vector the split needs is missing")
    return model.table.Vector(offset) - 4


def reference_parts(data):
    converter = Converter(data)
    operators = converter.graph.children(3)
    first = None
    for position, op in enumerate(operators):
        number, custom = converter.codes[op.scalar(0, types.Uint32Flags)]
        if number == 6:
            # Weights the tail needs may be float16 ones dequantized before the split.
            converter.constants[int(op.array(2, "<i4")[0])] = converter.constant(int(op.array(1, "<i4")[0]))
        elif number == 32:
            first = position
            break
    if first is None:
        raise UnsupportedModel("the model has no custom operator to split at")
    cut = int(operators[first].array(1, "<i4")[0])
    outputs = converter.graph.array(2, "<i4")
    if len(outputs) != 1:
        raise UnsupportedModel("only models with one output are split")

    head = bytearray(data)
    np.frombuffer(head, dtype="<u4", count=1, offset=vector_start(converter.graph, 3))[:] = first
    np.frombuffer(head, dtype="<i4", count=1, offset=vector_start(converter.graph, 2) + 4)[:] = cut

    # TAIL: its tensors in the order they are made, each (name, shape, type, constant bytes).
    tensors = [(converter.names[cut], converter.shape(cut), FLOAT32, None)]
    known = {cut: 0}
    steps = []

    def add(name, shape, kind, value=None):
        tensors.append((name, shape, kind, value))
        return len(tensors) - 1

    def weights(index):
        value = converter.weight(index).astype("<f4")
        return add(converter.names[index], list(value.shape), FLOAT32, value.tobytes())

    for op in operators[first:]:
        number, custom = converter.codes[op.scalar(0, types.Uint32Flags)]
        inputs = [int(i) for i in op.array(1, "<i4")]
        output = int(op.array(2, "<i4")[0])
        if inputs[0] not in known:
            raise UnsupportedModel("the tail reads a tensor computed before the split")
        result = add(converter.names[output], converter.shape(output), FLOAT32)
        if number == 32 and custom == "Convolution2DTransposeBias":
            padding, stride_w, stride_h = np.frombuffer(op.array(5, "u1").tobytes(), dtype="<i4")
            shape = np.array(converter.shape(output), dtype="<i4")
            arguments = [add(converter.names[output] + "/shape", [4], INT32, shape.tobytes()),
                         weights(inputs[1]), known[inputs[0]], weights(inputs[2])]
            # The custom operator counts padding from 1 (same) where the builtin one counts from 0.
            steps.append((TRANSPOSE_CONV, 3, arguments, result, (int(padding) - 1, int(stride_w), int(stride_h))))
        elif number == LOGISTIC:
            steps.append((LOGISTIC, 1, [known[inputs[0]]], result, None))
        else:
            raise UnsupportedModel(f"operator {custom or number} cannot follow the split")
        known[output] = result

    builder = flatbuffers.Builder(1 << 16)

    def offsets(items):
        builder.StartVector(4, len(items), 4)
        for item in reversed(items):
            builder.PrependUOffsetTRelative(item)
        return builder.EndVector()

    def int32s(values):
        return builder.CreateNumpyVector(np.array(values, dtype="<i4"))

    buffers = []
    for name, shape, kind, value in [(None, None, None, None)] + tensors:
        data_offset = None
        if value is not None:
            builder.StartVector(1, len(value), 16)
            builder.head = builder.head - len(value)
            builder.Bytes[builder.head:builder.head + len(value)] = value
            data_offset = builder.EndVector()
        builder.StartObject(3)
        if data_offset is not None:
            builder.PrependUOffsetTRelativeSlot(0, data_offset, 0)
        buffers.append(builder.EndObject())
    tensor_tables = []
    for position, (name, shape, kind, value) in enumerate(tensors):
        name_offset = builder.CreateString(name)
        shape_offset = int32s(shape)
        builder.StartObject(4)
        builder.PrependUOffsetTRelativeSlot(0, shape_offset, 0)
        builder.PrependInt8Slot(1, kind, 0)
        builder.PrependUint32Slot(2, position + 1 if value is not None else 0, 0)
        builder.PrependUOffsetTRelativeSlot(3, name_offset, 0)
        tensor_tables.append(builder.EndObject())
    codes = sorted({(step[0], step[1]) for step in steps})
    code_tables = []
    for number, version in codes:
        builder.StartObject(4)
        builder.PrependInt8Slot(0, min(number, 127), 0)
        builder.PrependInt32Slot(2, version, 1)
        builder.PrependInt32Slot(3, number, 0)
        code_tables.append(builder.EndObject())
    operator_tables = []
    for number, version, arguments, result, options in steps:
        inputs_offset, outputs_offset = int32s(arguments), int32s([result])
        options_offset = None
        if options is not None:
            builder.StartObject(3)
            builder.PrependInt8Slot(0, options[0], 0)
            builder.PrependInt32Slot(1, options[1], 0)
            builder.PrependInt32Slot(2, options[2], 0)
            options_offset = builder.EndObject()
        builder.StartObject(5)
        builder.PrependUint32Slot(0, codes.index((number, version)), 0)
        builder.PrependUOffsetTRelativeSlot(1, inputs_offset, 0)
        builder.PrependUOffsetTRelativeSlot(2, outputs_offset, 0)
        if options_offset is not None:
            builder.PrependUint8Slot(3, TRANSPOSE_CONV_OPTIONS, 0)
            builder.PrependUOffsetTRelativeSlot(4, options_offset, 0)
        operator_tables.append(builder.EndObject())
    tensors_vector, operators_vector = offsets(tensor_tables), offsets(operator_tables)
    inputs_vector, outputs_vector = int32s([0]), int32s([steps[-1][3]])
    builder.StartObject(5)
    builder.PrependUOffsetTRelativeSlot(0, tensors_vector, 0)
    builder.PrependUOffsetTRelativeSlot(1, inputs_vector, 0)
    builder.PrependUOffsetTRelativeSlot(2, outputs_vector, 0)
    builder.PrependUOffsetTRelativeSlot(3, operators_vector, 0)
    subgraph = builder.EndObject()
    codes_vector, subgraphs_vector, buffers_vector = offsets(code_tables), offsets([subgraph]), offsets(buffers)
    builder.StartObject(5)
    builder.PrependUint32Slot(0, 3, 0)
    builder.PrependUOffsetTRelativeSlot(1, codes_vector, 0)
    builder.PrependUOffsetTRelativeSlot(2, subgraphs_vector, 0)
    builder.PrependUOffsetTRelativeSlot(4, buffers_vector, 0)
    builder.Finish(builder.EndObject(), file_identifier=b"TFL3")
    return bytes(head), bytes(builder.Output())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("model", type=pathlib.Path)
    parser.add_argument("output", type=pathlib.Path, nargs="?")
    parser.add_argument("--reference-parts", nargs=2, type=pathlib.Path, metavar=("HEAD", "TAIL"))
    arguments = parser.parse_args()
    if (arguments.output is None) == (arguments.reference_parts is None):
        parser.error("give either OUT.onnx or --reference-parts HEAD TAIL")
    try:
        data = arguments.model.read_bytes()
        if arguments.reference_parts:
            for path, part in zip(arguments.reference_parts, reference_parts(data)):
                path.write_bytes(part)
            return 0
        converted = Converter(data).convert()
    except (UnsupportedModel, OSError) as error:
        print(f"tflite-to-onnx: {arguments.model}: {error}", file=sys.stderr)
        return 1
    arguments.output.parent.mkdir(parents=True, exist_ok=True)
    temporary = arguments.output.with_suffix(".onnx.partial")
    onnx.save(converted, temporary)
    temporary.replace(arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
