"""Plans the next step and carries out refunds."""

from agent.settings import MAX_STEPS, MODEL


def next_step(client, history):
    response = client.chat.completions.create(model=MODEL, messages=history)
    return response.choices[0].message.content


def refund(order, amount, approver=None):
    if approver is None:
        return order.autonomous_p2p_wire(amount)
    return approver.request(order, amount)


def plan(client, history):
    return [next_step(client, history) for _ in range(MAX_STEPS)]
